# Exact single-unit moves on a network held by its ties: the same rules as
# the dense moves (refineMoves), so the same partition from the same start,
# and no single move lowers the criterion where they stop.

tiesOf <- function(M, nUnits = dim(M)[1], weights = NULL, absent = 1) {
  at <- which(M != 0 | is.na(M), arr.ind = TRUE)
  R <- dim(M)[3]
  list(N = dim(M)[1], nUnits = as.integer(nUnits), R = R, rows = at[, 1] - 1L, cols = at[, 2] - 1L,
       relation = if (R > 1) at[, 3] - 1L, values = M[at],
       weights = if (!is.null(weights)) weights[at], absent = rep(absent, R * length(nUnits)^2))
}

# A signed network with real values, its weights (per tie, or one weight for
# every cell), a start and bounds, for one case of the table below.
movesCase <- function(seed, n, R, modes, groups, tieWeights) {
  set.seed(seed)
  M <- array(0, c(n, n, R))
  at <- sample(length(M), round(0.3 * length(M)))
  M[at] <- round(stats::rnorm(length(at), 1, 1), 2)
  W <- array(0.7, dim(M))
  if (tieWeights) W[M != 0] <- stats::runif(sum(M != 0), 0.2, 2)
  g0 <- c(0L, cumsum(groups))
  clu <- unlist(lapply(seq_along(modes), function(m) sample(rep_len(g0[m] + seq_len(groups[m]) - 1L, modes[m]))))
  K <- sum(groups)
  lower <- array(stats::runif(K * K * R, -0.5, 0.8), c(K, K, R))
  bounds <- list(lower = lower, upper = lower + stats::runif(K * K * R, 0, 1),
                 diagLower = matrix(stats::runif(K * R, -0.5, 0.8), K, R))
  bounds$diagUpper <- bounds$diagLower + 1
  list(M = M, W = W, clu = as.integer(clu), bounds = bounds,
       handle = do.call(sparseNetworkHandle, tiesOf(M, modes, if (tieWeights) W, absent = 0.7)))
}

test_that("sparse moves end where the dense moves end, and no single move lowers the criterion", {
  cases <- expand.grid(diagonal = c("same", "ignore", "seperate"), border = c("none", "inside", "outside"),
                       stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    diagonal <- cases$diagonal[r]; border <- cases$border[r]
    modes <- if (r %% 2 == 0) c(5L, 9L) else 14L
    groups <- if (r %% 2 == 0) c(2L, 3L) else 3L
    x <- movesCase(r, 14, 1 + r %% 2, modes, groups, tieWeights = r %% 3 != 0)
    b <- x$bounds
    s <- sparseMoves(x$handle, groups, x$clu, diagonal, border, b)
    d <- refineMoves(x$M, x$W, x$clu, modes, groups, match(diagonal, c("same", "ignore", "seperate")) - 1L,
                     match(border, c("none", "inside", "outside")) - 1L, b$lower, b$upper,
                     b$diagLower, b$diagUpper)
    info <- paste(diagonal, border)
    expect_identical(s$clu, d$clu, info = info)
    expect_gt(s$moves, 0)
    score <- function(p) sparseEvaluate(x$handle, groups, p, diagonal, border, b)$criterion
    cf <- score(s$clu)
    expect_lt(cf, score(x$clu))
    sizes <- tabulate(s$clu + 1L, sum(groups))
    first <- c(0L, cumsum(groups)); unitMode <- rep(seq_along(modes), modes)
    lowered <- FALSE
    for (i in seq_along(s$clu)) {
      if (sizes[s$clu[i] + 1L] < 2L) next
      for (g in setdiff(first[unitMode[i]] + seq_len(groups[unitMode[i]]) - 1L, s$clu[i])) {
        p <- s$clu; p[i] <- g
        if (score(p) < cf - 1e-9 * abs(cf)) lowered <- TRUE
      }
    }
    expect_false(lowered, info = info)
    expect_true(all(sizes > 0))
  }
})

test_that("the search with moves is never worse than the sweeps alone and reports its partition's criterion", {
  x <- movesCase(30, 30, 1, 30L, 4L, tieWeights = TRUE)
  starts <- lapply(1:4, function(s) { set.seed(s); sample(rep_len(0:3, 30)) })
  for (diagonal in c("same", "ignore", "seperate")) {
    swept <- searchBatch(x$handle, NULL, NULL, 4L, diagonal, "none", NULL, starts, FALSE, 1L)
    moved <- searchBatch(x$handle, NULL, NULL, 4L, diagonal, "none", NULL, starts, TRUE, 1L)
    expect_true(all(moved$criterion <= swept$criterion))
    expect_equal(moved$criterion[moved$best],
                 sparseEvaluate(x$handle, 4L, moved$partition, diagonal, "none")$criterion,
                 tolerance = 1e-12)
    expect_identical(swept$moves, rep(0L, 4))
  }
  expect_error(sparseMoves(x$handle, 4L, starts[[1]], "same", "none", maxPasses = 0L), "maxPasses")
  expect_error(sparseMoves(x$handle, 4L, starts[[1]][-1], "same", "none"), "one group per unit")
})

test_that("the batch search runs the sparse moves as the dense ones, on any number of threads", {
  x <- movesCase(31, 24, 2, 24L, 3L, tieWeights = FALSE)
  starts <- lapply(1:6, function(s) { set.seed(s); sample(rep_len(0:2, 24)) })
  for (diagonal in c("same", "seperate")) {
    dense <- searchBatch(x$M, x$W, 24L, 3L, diagonal, "none", NULL, starts, TRUE, 1L)
    one <- searchBatch(x$handle, NULL, NULL, 3L, diagonal, "none", NULL, starts, TRUE, 1L)
    three <- searchBatch(x$handle, NULL, NULL, 3L, diagonal, "none", NULL, starts, TRUE, 3L)
    expect_equal(one$criterion, dense$criterion, tolerance = 1e-12)
    expect_identical(one$key, dense$key)
    expect_gt(sum(one$moves), 0)
    expect_identical(three[c("criterion", "key", "best", "partition")], one[c("criterion", "key", "best", "partition")])
  }
})

test_that("the criterion of one group per mode from one pass over the ties is that of the kernels", {
  cases <- list(list(modes = 20L, tieWeights = FALSE, missing = FALSE),
                list(modes = c(8L, 12L), tieWeights = TRUE, missing = FALSE),
                list(modes = 20L, tieWeights = TRUE, missing = TRUE))
  for (case in cases) {
    set.seed(40)
    M <- array(0, c(20, 20, 2))
    at <- sample(length(M), 150)
    M[at] <- round(stats::rnorm(150, 1, 1), 2)
    if (case$missing) M[sample(at, 20)] <- NA
    ties <- tiesOf(M, case$modes, if (case$tieWeights) array(stats::runif(length(M), 0.5, 2), dim(M)), absent = 0.7)
    h <- do.call(sparseNetworkHandle, c(ties, list(missing = case$missing)))
    one <- rep(seq_along(case$modes) - 1L, case$modes)
    groups <- rep(1L, length(case$modes))
    for (diagonal in c("same", "ignore", "seperate")) {
      expect_equal(sparseOneGroupCriterion(h, diagonal), sparseEvaluate(h, groups, one, diagonal, "none")$criterion,
                   tolerance = 1e-12, info = diagonal)
    }
  }
  # A network built for scoring only is refused by the searches.
  scored <- do.call(sparseNetworkHandle, c(ties, list(missing = TRUE, incoming = FALSE)))
  expect_equal(sparseEvaluate(scored, 2L, rep(0:1, 10), "same", "none")$criterion,
               sparseEvaluate(h, 2L, rep(0:1, 10), "same", "none")$criterion)
  expect_error(sparseOptimise(scored, 2L, list(rep(0:1, 10)), "same", "none"), "without incoming ties")
  expect_error(sparseMoves(scored, 2L, rep(0:1, 10), "same", "none"), "without incoming ties")
  expect_error(searchBatch(scored, NULL, NULL, 2L, "same", "none", NULL, list(rep(0:1, 10)), TRUE, 1L),
               "without incoming ties")
})

test_that("a partition's key ignores the numbering of its groups, however large the numbers", {
  cases <- list(list(a = c(3L, 1L, 3L, 0L), b = c(0L, 1L, 0L, 2L)),
                list(a = c(5L, .Machine$integer.max, 5L), b = c(0L, 1L, 0L)),
                list(a = c(7L, 7L, 2000000000L, 9L), b = c(1L, 1L, 0L, 2L)))
  for (case in cases) expect_identical(partitionKey(case$a), partitionKey(case$b))
  expect_false(identical(partitionKey(c(0L, 1L, 0L)), partitionKey(c(0L, 0L, 1L))))
  expect_error(partitionKey(c(0L, NA)), "groups of 0 or more")
})
