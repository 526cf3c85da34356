# The sparse engine's kernels against the dense block means of this package
# and a plain R criterion, on networks given by their ties.

# Ties of a dense array (self-ties included) as the handle's arguments.
tiesOf <- function(M, nUnits = dim(M)[1], weights = NULL, absent = 1) {
  at <- which(M != 0, arr.ind = TRUE)
  R <- dim(M)[3]
  nModes <- length(nUnits)
  list(N = dim(M)[1], nUnits = as.integer(nUnits), R = R, rows = at[, 1] - 1L, cols = at[, 2] - 1L,
       relation = if (R > 1) at[, 3] - 1L, values = M[at],
       weights = if (!is.null(weights)) weights[at], absent = rep(absent, R * nModes^2))
}

plainCriterion <- function(M, W, clu, IM, D, diagonal) {
  total <- 0
  for (l in seq_len(dim(M)[3])) for (i in seq_len(dim(M)[1])) for (j in seq_len(dim(M)[2])) {
    if (i == j && diagonal == "ignore") next
    mean <- if (i == j && diagonal == "seperate") D[clu[i] + 1, l] else IM[clu[i] + 1, clu[j] + 1, l]
    total <- total + W[i, j, l] * (M[i, j, l] - mean)^2
  }
  total
}

test_that("block means and criterion from the ties agree with the dense computation", {
  set.seed(1)
  M <- array(0, c(9, 9, 2))
  M[sample(length(M), 60)] <- round(runif(60, 0.5, 3), 3)
  W <- array(0.5, dim(M))
  W[M != 0] <- runif(sum(M != 0), 0.5, 2)
  cases <- list(
    list(clu = c(0L, 1L, 1L, 0L, 2L, 2L, 2L, 0L, 1L), nUnits = 9L, groups = 3L),
    # Two modes; group 2 (the first of mode 1) holds a single unit.
    list(clu = c(0L, 0L, 1L, 1L, 2L, 3L, 3L, 4L, 4L), nUnits = c(4L, 5L), groups = c(2L, 3L)))
  for (case in cases) for (diagonal in c("same", "ignore", "seperate")) {
    h <- do.call(sparseNetworkHandle, tiesOf(M, case$nUnits, W, absent = 0.5))
    got <- sparseEvaluate(h, case$groups, case$clu, diagonal, "none")
    want <- denseBlockMeans(M, case$clu, case$nUnits, sum(case$groups), diagonal)
    expect_equal(got$IM, want$means, tolerance = 1e-12, info = diagonal)
    if (diagonal == "seperate") expect_equal(got$diagMeans, want$diagonalMeans, tolerance = 1e-12)
    expect_equal(got$criterion, plainCriterion(M, W, case$clu, got$IM, got$diagMeans, diagonal),
                 tolerance = 1e-12, info = diagonal)
  }
})

test_that("a group with no units adds nothing to the criterion (its NaN means have no cells)", {
  M <- array(0, c(4, 4, 1))
  M[1, 2, 1] <- 2; M[3, 4, 1] <- 1.5
  h <- do.call(sparseNetworkHandle, tiesOf(M))
  r <- sparseEvaluate(h, 3L, c(0L, 0L, 1L, 1L), "ignore", "none")
  expect_true(all(is.nan(r$IM[3, 1:2, 1])))
  expect_equal(r$criterion, plainCriterion(M, array(1, dim(M)), c(0, 0, 1, 1), r$IM, NULL, "ignore"))
  expect_false(is.nan(r$criterion))
})

test_that("bad ties and partitions are refused with a message", {
  M <- array(0, c(3, 3, 1)); M[1, 2, 1] <- 1; M[2, 3, 1] <- 2
  args <- tiesOf(M)
  with <- function(...) { a <- args; a[names(list(...))] <- list(...); a }
  expect_error(do.call(sparseNetworkHandle, with(rows = c(0L, 3L))), "outside the network")
  expect_error(do.call(sparseNetworkHandle, with(cols = c(-1L, 2L))), "outside the network")
  expect_error(do.call(sparseNetworkHandle, with(values = c(1, Inf))), "finite")
  expect_error(do.call(sparseNetworkHandle, with(values = c(1, NA))), "finite")
  expect_error(do.call(sparseNetworkHandle, with(rows = c(0L, 0L), cols = c(1L, 1L))), "more than once")
  expect_error(do.call(sparseNetworkHandle, with(weights = c(1, -1))), "not negative")
  expect_error(do.call(sparseNetworkHandle, with(relation = c(0L, 1L))), "relation outside")
  expect_error(do.call(sparseNetworkHandle, with(nUnits = 2L)), "add up")
  h <- do.call(sparseNetworkHandle, args)
  expect_error(sparseEvaluate(h, 2L, c(0L, 2L, 1L), "same", "none"), "not in a group of its mode")
  expect_error(sparseEvaluate(h, 4L, c(0L, 1L, 2L), "same", "none"), "more groups than units")
  expect_error(sparseOptimise(h, 2L, list(c(0L, 1L)), "same", "none"), "one group per unit")
  expect_error(sparseOptimise(h, 2L, list(c(0L, 1L, 1L)), "same", "inside"), "bounds")
  expect_error(sparseOptimise(h, 2L, list(c(0L, 1L, 1L)), "separate", "none"), "'diagonal'")
  expect_error(sparseEvaluate(serialize(h, NULL), 2L, c(0L, 1L, 1L), "same", "none"), "live handle")
  expect_false(sparseHandleValid(unserialize(serialize(h, NULL))))
})

test_that("cross products of sparse matrices with a thin matrix add up to the dense ones", {
  skip_if_not_installed("Matrix")
  set.seed(21)
  A <- Matrix::rsparsematrix(12, 12, 0.3, rand.x = function(k) stats::runif(k, 0.5, 3))
  Matrix::diag(A) <- seq(0.5, 6, by = 0.5)
  B <- Matrix::rsparsematrix(12, 12, 0.2)
  Y <- matrix(rnorm(36), 12, 3)
  dA <- as.matrix(A); dB <- as.matrix(B)
  expect_equal(crossProductSum(list(A, Matrix::t(A), B), Y, FALSE),
               crossprod(dA, Y) + dA %*% Y + crossprod(dB, Y), tolerance = 1e-14)
  diag(dA) <- 0; diag(dB) <- 0
  expect_equal(crossProductSum(list(A, B), Y, TRUE), crossprod(dA, Y) + crossprod(dB, Y), tolerance = 1e-14)
  expect_equal(crossProductSum(list(), Y, TRUE), 0 * Y)
  # Refused: other classes, other shapes, broken slots.
  broken <- A; broken@i[1] <- 12L
  for (bad in list(list(dA), list(Matrix::rsparsematrix(12, 10, 0.3)), list(B[1:6, 1:6]), list(broken))) {
    expect_error(crossProductSum(bad, Y, TRUE), "dgCMatrix|square|row index")
  }
})
