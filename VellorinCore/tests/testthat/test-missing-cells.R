# Missing cells in the kernels: a mask (dense) or NA ties (sparse) that
# leave cells out of every block mean, the criterion, the sweep and the
# exact moves.

# Block means and criterion over the observed cells, in plain R; a block
# with cells but none observed (and an empty diagonal block off "same")
# takes the default of its mode and relation.
observedFit <- function(A, W, clu, K, diagonal, default) {
  R <- dim(A)[3]
  IM <- array(NA_real_, c(K, K, R)); D <- matrix(NA_real_, K, R); cf <- 0
  off <- row(A[, , 1]) != col(A[, , 1])
  for (l in seq_len(R)) {
    x <- A[, , l]
    for (g in 0:(K - 1)) for (h in 0:(K - 1)) {
      cells <- outer(clu == g, clu == h) > 0
      if (diagonal != "same") cells <- cells & off
      seen <- cells & !is.na(x)
      IM[g + 1, h + 1, l] <- if (any(seen)) mean(x[seen]) else if (any(cells) || (g == h && diagonal != "same")) default[l] else NaN
      if (any(seen)) cf <- cf + sum(W[, , l][seen] * (x[seen] - IM[g + 1, h + 1, l])^2)
    }
    if (diagonal == "seperate") for (g in 0:(K - 1)) {
      d <- diag(x)[clu == g]; w <- diag(W[, , l])[clu == g]
      D[g + 1, l] <- if (any(!is.na(d))) mean(d, na.rm = TRUE) else default[l]
      cf <- cf + sum((w * (d - D[g + 1, l])^2)[!is.na(d)])
    }
  }
  list(IM = IM, D = D, criterion = cf)
}

holes <- function(n, R, share, seed) {
  set.seed(seed)
  A <- array(round(stats::rnorm(n * n * R, 1, 1), 2), c(n, n, R))
  A[sample(length(A), round(0.5 * length(A)))] <- 0
  A[sample(length(A), round(share * length(A)))] <- NA
  A
}

# The arguments of the native calls for A: values and weights with 0 in the
# missing cells, and the mask.
maskOf <- function(A, W) {
  miss <- is.na(A)
  M <- A; M[miss] <- 0; W[miss] <- 0
  list(M = M, W = W, mask = as.raw(miss))
}

sparseHandleOf <- function(A, W = NULL) {
  at <- which(A != 0 | is.na(A), arr.ind = TRUE)
  sparseNetworkHandle(dim(A)[1], dim(A)[1], dim(A)[3], at[, 1] - 1L, at[, 2] - 1L,
                      if (dim(A)[3] > 1) at[, 3] - 1L, A[at], if (!is.null(W)) W[at],
                      rep(if (is.null(W)) 1 else W[1, 2, 1], dim(A)[3]), missing = TRUE,
                      defaults = NULL)
}

test_that("block means and criterion count the observed cells only, in both engines", {
  A <- holes(12, 2, 0.25, 1)
  A[1:4, 1:4, 2] <- NA    # group 0's block of relation 2 has no observed cell
  W <- array(1, dim(A))
  clu <- rep(0:2, each = 4)
  m <- maskOf(A, W)
  for (diagonal in c("same", "ignore", "seperate")) {
    # The default: the observed ties among distinct units of the mode.
    off <- row(A[, , 1]) != col(A[, , 1])
    default <- vapply(1:2, function(l) mean(A[, , l][off], na.rm = TRUE), 0)
    want <- observedFit(A, W, clu, 3, diagonal, default)
    got <- maskedEvaluate(m$M, m$W, m$mask, default, clu, 12L, 3L, diagonal, "none")
    expect_equal(got$IM, want$IM, tolerance = 1e-12, info = diagonal)
    expect_equal(got$criterion, want$criterion, tolerance = 1e-12)
    if (diagonal == "seperate") expect_equal(got$diagMeans, want$D, tolerance = 1e-12)
    sparse <- sparseEvaluate(sparseHandleOf(A), 3L, clu, diagonal, "none")
    expect_equal(sparse$IM, want$IM, tolerance = 1e-12, info = diagonal)
    expect_equal(sparse$criterion, want$criterion, tolerance = 1e-12)
  }
  # A relation without any observed cell: its blocks take the default, its
  # criterion is 0, never NaN.
  B <- A; B[, , 2] <- NA
  mb <- maskOf(B, W)
  got <- maskedEvaluate(mb$M, mb$W, mb$mask, c(1, 0), clu, 12L, 3L, "ignore", "none")
  expect_true(all(got$IM[, , 2] == 0))
  expect_equal(got$criterion, observedFit(B, W, clu, 3, "ignore", c(1, 0))$criterion, tolerance = 1e-12)
  expect_error(maskedEvaluate(m$M, m$W, m$mask[-1], c(1, 1), clu, 12L, 3L, "same", "none"), "'mask'")
  expect_error(maskedEvaluate(m$M, m$W, m$mask, c(1, NA), clu, 12L, 3L, "same", "none"), "'defaults'")
})

test_that("exact moves with missing cells: dense and sparse end alike where no single move lowers the criterion", {
  cases <- expand.grid(diagonal = c("same", "ignore", "seperate"), border = c("none", "inside"),
                       stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    diagonal <- cases$diagonal[r]; border <- cases$border[r]
    A <- holes(14, 1 + r %% 2, 0.2, 10 + r)
    W <- array(1, dim(A))
    m <- maskOf(A, W)
    set.seed(r)
    clu <- sample(rep_len(0:2, 14))
    K <- 3L; R <- dim(A)[3]
    b <- list(lower = array(-0.2, c(K, K, R)), upper = array(0.6, c(K, K, R)))
    d <- refineMoves(m$M, m$W, clu, 14L, K, match(diagonal, c("same", "ignore", "seperate")) - 1L,
                     match(border, c("none", "inside", "outside")) - 1L, b$lower, b$upper, NULL, NULL,
                     100L, m$mask)
    h <- sparseHandleOf(A)
    bounds <- if (border == "none") NULL else c(b, list(diagLower = matrix(-Inf, K, R), diagUpper = matrix(Inf, K, R)))
    s <- sparseMoves(h, K, clu, diagonal, border, bounds)
    info <- paste(diagonal, border)
    expect_identical(s$clu, d$clu, info = info)
    expect_gt(d$moves, 0)
    score <- function(p) sparseEvaluate(h, K, p, diagonal, border, bounds)$criterion
    cf <- score(d$clu)
    sizes <- tabulate(d$clu + 1L, K)
    lowered <- FALSE
    for (i in seq_along(clu)) for (g in setdiff(0:2, d$clu[i])) {
      if (sizes[d$clu[i] + 1L] < 2L) next
      p <- d$clu; p[i] <- g
      if (score(p) < cf - 1e-9 * abs(cf)) lowered <- TRUE
    }
    expect_false(lowered, info = info)
  }
})

test_that("the search with a mask: refine = FALSE makes no moves, an empty mask changes nothing", {
  A <- holes(20, 1, 0.2, 30)
  W <- array(1, dim(A))
  m <- maskOf(A, W)
  starts <- lapply(1:5, function(s) { set.seed(s); sample(rep_len(0:3, 20)) })
  default <- mean(A[, , 1][row(A[, , 1]) != col(A[, , 1])], na.rm = TRUE)
  swept <- searchBatch(m$M, m$W, 20L, 4L, "ignore", "none", NULL, starts, FALSE, 1L, m$mask, default)
  moved <- searchBatch(m$M, m$W, 20L, 4L, "ignore", "none", NULL, starts, TRUE, 2L, m$mask, default)
  expect_identical(swept$moves, rep(0L, 5))
  expect_true(all(moved$criterion <= swept$criterion))
  expect_gt(sum(moved$moves), 0)
  sparse <- searchBatch(sparseHandleOf(A), NULL, NULL, 4L, "ignore", "none", NULL, starts, TRUE, 1L)
  expect_equal(sparse$criterion, moved$criterion, tolerance = 1e-12)
  # No missing cell: the mask's kernels give the dense kernels' results bit for bit.
  full <- m$M
  none <- searchBatch(full, W, 20L, 4L, "same", "none", NULL, starts, TRUE, 1L)
  empty <- searchBatch(full, W, 20L, 4L, "same", "none", NULL, starts, TRUE, 1L, raw(length(full)), 0)
  expect_identical(empty$criterion, none$criterion)
  expect_identical(empty$partition, none$partition)
})
