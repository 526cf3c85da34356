# na.rm = TRUE: missing cells are left out of block means and criterion.

# The least-squares criterion of a partition over the observed cells only,
# in plain R.
observedCriterion <- function(A, p, diagonal, W = array(1, dim(A))) {
  if (length(dim(A)) == 2L) A <- array(A, c(dim(A), 1L))
  n <- dim(A)[1]
  total <- 0
  for (l in seq_len(dim(A)[3])) {
    x <- A[, , l]
    off <- row(x) != col(x)
    cellsOf <- function(g, h) {
      sel <- outer(p == g, p == h) & !is.na(x)
      if (diagonal != "same") sel <- sel & off
      sel
    }
    for (g in unique(p)) for (h in unique(p)) {
      sel <- cellsOf(g, h)
      if (any(sel)) total <- total + sum(W[, , l][sel] * (x[sel] - mean(x[sel]))^2)
    }
    if (diagonal == "seperate") {
      for (g in unique(p)) {
        d <- diag(x)[p == g]; w <- diag(W[, , l])[p == g]
        d <- d[!is.na(d)]; w <- w[!is.na(diag(x)[p == g])]
        if (length(d)) total <- total + sum(w * (d - mean(d))^2)
      }
    }
  }
  total
}

withHoles <- function(A, share, seed) {
  set.seed(seed)
  A[sample(length(A), round(share * length(A)))] <- NA
  A
}

test_that("the criterion is the least-squares criterion of the observed cells", {
  baker <- withHoles(vellorinNetwork("baker"), 0.1, 1)
  set.seed(2)
  multi <- withHoles(plantedPartition(k = 3, sizes = 5, relations = 2, noise = 0.4)$network, 0.15, 3)
  multi[, , 1] <- vellorinNetwork("notes_borrowing")[1:15 %% 13 + 1, 1:15 %% 13 + 1]
  W <- array(runif(length(multi)), dim(multi))
  cases <- list(
    list(net = baker, diagonal = "ignore", k = 2, W = NULL),
    list(net = baker, diagonal = "same", k = 3, W = NULL),
    list(net = baker, diagonal = "seperate", k = 2, W = NULL),
    list(net = multi, diagonal = "ignore", k = 3, W = W),
    list(net = multi, diagonal = "seperate", k = 3, W = W)
  )
  for (cs in cases) {
    fit <- fitBlockmodel(cs$net, cs$k, weights = cs$W, diagonal = cs$diagonal, na.rm = TRUE,
                         nstart = 5, seed = 4, progress = FALSE)
    Wfull <- if (is.null(cs$W)) array(1, c(dim(cs$net)[1:2], max(1, dim(cs$net)[3], na.rm = TRUE))) else cs$W
    expect_equal(fit$criterion, observedCriterion(cs$net, fit$partition, cs$diagonal, Wfull),
                 tolerance = 1e-12)
    ev <- evaluatePartition(cs$net, fit$partition, weights = cs$W, diagonal = cs$diagonal, na.rm = TRUE)
    expect_equal(ev$criterion, fit$criterion, tolerance = 1e-12)
    expect_identical(fit$nMissing, sum(is.na(cs$net)))
  }
})

test_that("the block means are the means of the observed cells, and fitted() fills the holes", {
  A <- withHoles(vellorinNetwork("baker"), 0.2, 5)
  fit <- fitBlockmodel(A, 2, na.rm = TRUE, nstart = 5, seed = 1, progress = FALSE)
  p <- fit$partition
  off <- row(A) != col(A)
  for (g in 1:2) for (h in 1:2) {
    expect_equal(fit$blockMeans[g, h, 1], mean(A[p == g, p == h][off[p == g, p == h]], na.rm = TRUE),
                 tolerance = 1e-12)
  }
  fv <- fitted(fit)
  hole <- which(is.na(A) & off, arr.ind = TRUE)[1, ]
  expect_identical(fv[hole[1], hole[2]], fit$blockMeans[p[hole[1]], p[hole[2]], 1])
  expect_true(is.na(residuals(fit)[hole[1], hole[2]]))
  expect_true(any(grepl(paste(sum(is.na(A)), "cells left out"), capture.output(print(fit)))))
  gl <- glance(fit)
  expect_identical(gl$missing, sum(is.na(A)))
  one <- observedCriterion(A, rep(1, 20), "ignore")
  expect_equal(gl$explained, 1 - fit$criterion / one, tolerance = 1e-12)
  au <- augment(fit, type = "cells")
  expect_identical(sum(is.na(au$value)), sum(is.na(A)))
  expect_false(anyNA(au$.fitted[is.na(au$value) & au$row != au$column]))
})

test_that("a planted network with a fifth of its cells missing is recovered", {
  set.seed(7)
  sim <- plantedPartition(k = 3, sizes = 8, relations = 2, noise = 0.3)
  A <- withHoles(sim$network, 0.2, 8)
  fit <- fitBlockmodel(A, 3, na.rm = TRUE, nstart = 10, seed = 1, progress = FALSE)
  expect_identical(adjustedRandIndex(fit, sim$partition), 1)
})

test_that("missing cells in edge lists and graphs are left out too; a block without observed cells has no mean", {
  X <- vellorinNetwork("notes_borrowing")
  X[1, 2] <- NA
  units <- rownames(X)
  el <- data.frame(from = factor(units[row(X)], levels = units), to = factor(units[col(X)], levels = units),
                   weight = as.vector(X))
  a <- fitBlockmodel(X, 3, na.rm = TRUE, nstart = 4, seed = 1, progress = FALSE)
  b <- fitBlockmodel(el, 3, na.rm = TRUE, nstart = 4, seed = 1, progress = FALSE)
  expect_identical(b$partition, a$partition)
  expect_identical(b$criterion, a$criterion)
  # Units 1 and 2 alone in their groups, their one tie unobserved.
  Y <- matrix(c(0, NA, 1, 2, 0, 3, 4, 5, 0), 3)
  # The native routines give such a block the default of an empty block
  # (the mean of the relation's observed ties); the fit shows NA.
  ev <- evaluatePartition(Y, 1:3, na.rm = TRUE, diagonal = "ignore")
  expect_true(is.na(ev$blockMeans[2, 1, 1]))
  expect_identical(ev$blockCells[2, 1, 1], 0)
  # That block and the three diagonal blocks (groups of one, self-ties ignored).
  expect_identical(sum(is.na(ev$blockMeans)), 4L)
  Z <- matrix(1:16, 4)
  Z[1, 3] <- NA
  evm <- evaluatePartition(Z, list(1:2, 1:2), modes = c(2, 2), na.rm = TRUE)
  expect_true(is.na(evm$blockMeans[1, 3, 1]))
  expect_identical(evm$blockMeans[1, 4, 1], as.double(Z[1, 4]))
})

test_that("a fit with missing cells is a local optimum of the observed-cell criterion", {
  baker <- withHoles(vellorinNetwork("baker"), 0.3, 11)
  set.seed(12)
  multi <- withHoles(plantedPartition(k = 3, sizes = 4, relations = 2, noise = 0.8)$network, 0.3, 13)
  two <- withHoles(plantedPartition(k = c(2, 3), sizes = 4, twoMode = TRUE, noise = 0.8)$network, 0.3, 14)
  cases <- list(
    list(net = baker, k = 3, args = list(diagonal = "ignore")),
    list(net = baker, k = 3, args = list(diagonal = "seperate")),
    list(net = multi, k = 3, args = list(diagonal = "same", weights = array(runif(length(multi)), dim(multi)))),
    list(net = baker, k = 2, args = list(bounds = blockBounds(lower = 5, upper = 30))),
    list(net = two, k = c(2, 3), args = list())
  )
  for (cs in cases) {
    fit <- do.call(fitBlockmodel, c(list(cs$net, cs$k, na.rm = TRUE, nstart = 3, seed = 2, progress = FALSE),
                                    cs$args))
    p <- if (is.list(fit$partition)) fit$partition else list(fit$partition)
    for (m in seq_along(p)) for (i in seq_along(p[[m]])) for (g in setdiff(seq_len(cs$k[m]), p[[m]][i])) {
      q <- p; q[[m]][i] <- g
      if (length(unique(q[[m]])) < cs$k[m]) next
      moved <- do.call(evaluatePartition, c(list(cs$net, if (length(q) == 1L) q[[1]] else q, na.rm = TRUE),
                                            cs$args))$criterion
      expect_gte(moved, fit$criterion * (1 - 1e-12))
    }
  }
})

test_that("a fit with missing cells is the same in parallel", {
  skip_if_not_installed("future.apply")
  A <- withHoles(vellorinNetwork("baker"), 0.15, 21)
  seqFit <- fitBlockmodel(A, 3, na.rm = TRUE, nstart = 6, seed = 5, parallel = FALSE, progress = FALSE)
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  parFit <- fitBlockmodel(A, 3, na.rm = TRUE, nstart = 6, seed = 5, progress = FALSE)
  expect_identical(parFit$criteria, seqFit$criteria)
  expect_identical(parFit$partition, seqFit$partition)
})
