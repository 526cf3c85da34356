# fitBlockmodel(), evaluatePartition(), bounds, reproducibility and the helpers.

baker <- vellorinNetwork("baker")
bm <- function(...) fitBlockmodel(..., progress = FALSE)

test_that("the best fit is consistent with the native routines", {
  for (diagonal in c("ignore", "same", "seperate")) {
    fit <- bm(baker, 2, nstart = 6, seed = 1, diagonal = diagonal)
    clu <- unname(fit$partition) - 1L
    M <- array(baker, c(20, 20, 1))
    W <- array(1, dim(M))
    expect_identical(fit$criterion, critFunction(M, clu, W, 2L, 20L, diagonal, "none"))
    mb <- meanByBlocks(M, clu, 2L, 20L, diagonal, "none")
    expect_identical(unname(fit$blockMeans), mb$meansByBlocs)
    expect_identical(unname(fit$diagMeans), mb$meansByCluDiag)
    expect_identical(fit$criterion, min(fit$criteria))
    expect_length(fit$criteria, 6)
    expect_identical(fit$nstart, 6L)
    expect_identical(sort(unique(unname(fit$partition))), 1:2)
    expect_identical(dimnames(fit$blockMeans)[1:2], list(c("1", "2"), c("1", "2")))
    expect_identical(sum(fit$sizes[[1]]), 20L)
    # Random starts without the exact moves: each start's criterion is its
    # tarvex result, or the start's own criterion when that is lower. Start
    # s is built natively from the s-th seed drawn after set.seed().
    plain <- bm(baker, 2, nstart = 6, seed = 1, diagonal = diagonal, start = "random", refine = FALSE)
    set.seed(1)
    seeds <- Vellorin:::drawSeeds(6)
    direct <- vapply(seeds, function(sd) {
      s <- VellorinCore::buildStarts(20L, 2L, kinds = 0L, seeds = sd)[, 1]
      min(tarvex(M, s, W, 20L, 2L, diagonal, "none")$bestCf, critFunction(M, s, W, 2L, 20L, diagonal, "none"))
    }, 0)
    expect_identical(plain$criteria, direct)
  }
  expect_identical(fit$call[[1]], quote(fitBlockmodel))
})

test_that("'separate' is the same as 'seperate', and option words ignore case", {
  a <- bm(baker, 2, nstart = 3, seed = 2, diagonal = "separate")
  b <- bm(baker, 2, nstart = 3, seed = 2, diagonal = "seperate")
  expect_identical(a$criterion, b$criterion)
  expect_identical(a$diagonal, "seperate")
  expect_identical(bm(baker, 2, nstart = 3, seed = 2, diagonal = "SAME")$diagonal, "same")
})

test_that("a planted partition is recovered", {
  set.seed(7)
  sim <- plantedPartition(k = 3, sizes = c(4, 5, 6), noise = 0.1)
  fit <- bm(sim$network, 3, nstart = 10, seed = 1)
  expect_equal(adjustedRandIndex(fit, sim$partition), 1)
  expect_equal(unname(diag(fit$blockMeans[, , 1])), rep(1, 3), tolerance = 0.1)
})

test_that("two-mode fits count only the ties between rows and columns", {
  set.seed(8)
  sim <- plantedPartition(k = c(2, 3), sizes = list(5, 4), twoMode = TRUE, noise = 0.2)
  B <- sim$network
  fit <- bm(B, c(2, 3), nstart = 8, seed = 1)
  expect_named(fit$partition, c("rows", "columns"))
  expect_equal(adjustedRandIndex(fit$partition$rows, sim$partition$rows), 1)
  expect_equal(adjustedRandIndex(fit$partition$columns, sim$partition$columns), 1)
  expect_identical(dim(fit$blockMeans), c(2L, 3L, 1L))
  # The criterion and the block means, computed directly on the rectangle.
  r <- fit$partition$rows; cc <- fit$partition$columns
  means <- outer(1:2, 1:3, Vectorize(function(g, h) mean(B[r == g, cc == h])))
  expect_equal(unname(fit$blockMeans[, , 1]), means)
  expect_equal(fit$criterion, sum((B - means[r, cc])^2))
  expect_equal(fit$criterion, sum((B - fitted(fit))^2))
  # The diagonal option has nothing to act on: on the embedding (ties in the
  # rows x columns block, weight 0 elsewhere) all three give the same fit,
  # also with a mode of one unit.
  for (d in c("same", "seperate")) {
    expect_identical(bm(B, c(2, 3), nstart = 8, seed = 1, diagonal = d)$criterion, fit$criterion)
  }
  embedded <- list(list(B = B, k = c(2L, 3L)), list(B = B[1, , drop = FALSE], k = c(1L, 2L)))
  for (e in embedded) {
    n <- dim(e$B); N <- sum(n)
    M <- array(0, c(N, N, 1)); W <- M
    M[seq_len(n[1]), n[1] + seq_len(n[2]), 1] <- e$B
    W[seq_len(n[1]), n[1] + seq_len(n[2]), 1] <- 1
    set.seed(2)
    for (s in 1:3) {
      clu <- c(sample(rep_len(seq_len(e$k[1]), n[1])), sample(rep_len(seq_len(e$k[2]), n[2])) + e$k[1]) - 1L
      cf <- vapply(c("same", "ignore", "seperate"), function(d)
        tarvex(M, clu, W, as.integer(n), e$k, d, "none")$bestCf, 0)
      expect_identical(cf[["ignore"]], cf[["same"]])
      expect_identical(cf[["seperate"]], cf[["same"]])
    }
  }
  # A square matrix is two-mode only when asked.
  S <- B[, 1:10]
  expect_true(bm(S, 2, nstart = 2, seed = 1, twoMode = TRUE)$twoMode)
  expect_error(bm(S, c(2, 2), nstart = 2), "unless twoMode = TRUE")
  # One k for both modes.
  expect_identical(bm(B, 2, nstart = 2, seed = 1)$k, c(rows = 2L, columns = 2L))
})

test_that("square multi-mode networks take 'modes'", {
  set.seed(9)
  X <- matrix(runif(100), 10)
  fit <- bm(X, c(2, 3), modes = c(people = 4, groups = 6), nstart = 4, seed = 1)
  expect_named(fit$partition, c("people", "groups"))
  expect_length(fit$partition$people, 4)
  expect_identical(dimnames(fit$blockMeans)[[1]], c("people:1", "people:2", paste0("groups:", 1:3)))
  clu <- c(fit$partition$people - 1L, fit$partition$groups + 1L)
  M <- array(X, c(10, 10, 1))
  expect_identical(fit$criterion, critFunction(M, clu, M * 0 + 1, 5L, c(4L, 6L), "ignore", "none"))
  expect_error(bm(X, 2, modes = c(4, 5)), "adding up to the 10 units")
})

test_that("given starts are used, k can come from them, and nstart adds random ones", {
  set.seed(10)
  sim <- plantedPartition(k = 2, sizes = 6, noise = 0.5)
  start <- rep(1:2, 6)
  fit <- bm(sim$network, start = start)
  expect_identical(fit$nstart, 1L)
  expect_identical(fit$k, c(units = 2L))
  expect_lte(fit$criterion, partitionCriterion(sim$network, start))
  fit2 <- bm(sim$network, start = list(start, rev(start)), nstart = 3, seed = 1)
  expect_identical(fit2$nstart, 5L)
  # A start that is already optimal comes back unchanged.
  best <- bm(sim$network, 2, nstart = 10, seed = 1)
  again <- bm(sim$network, start = best$partition)
  expect_identical(again$partition, best$partition)
  # Two-mode starts are lists with one vector per mode.
  B <- plantedPartition(k = 2, sizes = list(3, 4), twoMode = TRUE)$network
  f2 <- bm(B, start = list(rep(1:2, 3), rep(1:2, 4)))
  expect_identical(f2$k, c(rows = 2L, columns = 2L))
})

test_that("the same seed gives the same fit; seed leaves the caller's stream alone", {
  set.seed(42); a <- bm(baker, 3, nstart = 5)
  set.seed(42); b <- bm(baker, 3, nstart = 5)
  # Everything but the call and the timings.
  expect_identical(a[!names(a) %in% c("call", "timing")], b[!names(b) %in% c("call", "timing")])
  set.seed(1); before <- .Random.seed
  c1 <- bm(baker, 3, nstart = 5, seed = 42)
  expect_identical(.Random.seed, before)
  expect_identical(c1$criteria, a$criteria)
  expect_identical(c1$partition, a$partition)
  # Each start is built from its own seed: fewer starts give the first ones.
  expect_identical(bm(baker, 3, nstart = 3, seed = 42)$criteria, c1$criteria[1:3])
})

test_that("parallel restarts through future give the sequential result", {
  skip_if_not_installed("future")
  set.seed(3); seqFit <- bm(baker, 3, nstart = 6, parallel = FALSE); seqState <- .Random.seed
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  set.seed(3); parFit <- bm(baker, 3, nstart = 6); parState <- .Random.seed
  expect_identical(parFit$criteria, seqFit$criteria)
  expect_identical(parFit$partition, seqFit$partition)
  expect_identical(parState, seqState)
  # The starts are built with their own generator kind; the caller's kind of
  # generator is back afterwards, so set.seed() draws the same numbers again.
  kind <- RNGkind()
  parSeeded <- bm(baker, 3, nstart = 6, seed = 3)
  set.seed(3); again <- bm(baker, 3, nstart = 6)
  expect_identical(parSeeded$criteria, seqFit$criteria)
  expect_identical(again$criteria, seqFit$criteria)
  expect_identical(RNGkind(), kind)
  # The same from a session that has not drawn a random number yet.
  saved <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
  rm(".Random.seed", envir = globalenv())
  fresh <- bm(baker, 3, nstart = 6, seed = 3)
  expect_identical(RNGkind(), kind)
  expect_identical(bm(baker, 3, nstart = 6, seed = 3)$criteria, seqFit$criteria)
  expect_identical(fresh$criteria, seqFit$criteria)
  # With progress on, the result is the same.
  set.seed(3)
  expect_identical(bm(baker, 3, nstart = 6, parallel = TRUE)$criteria, seqFit$criteria)
})

test_that("progress through progressr can be on or off", {
  skip_if_not_installed("progressr")
  a <- fitBlockmodel(baker, 2, nstart = 3, seed = 1, progress = TRUE)
  b <- fitBlockmodel(baker, 2, nstart = 3, seed = 1, progress = FALSE)
  expect_identical(a$criteria, b$criteria)
})

test_that("bounds bind the block means", {
  fit <- bm(baker, 2, nstart = 4, seed = 1, bounds = blockBounds(lower = 1))
  expect_true(all(fit$blockMeans >= 1))
  out <- bm(baker, 2, nstart = 4, seed = 1, bounds = blockBounds(lower = 2, upper = 20, type = "outside"))
  expect_false(any(out$blockMeans > 2 & out$blockMeans < 20))
  # Scalars, a matrix per relation and a full array are the same bounds.
  lo <- matrix(c(0, 1, 2, 3), 2)
  a <- bm(baker, 2, nstart = 3, seed = 1, bounds = blockBounds(lower = lo))
  b <- bm(baker, 2, nstart = 3, seed = 1, bounds = blockBounds(lower = array(lo, c(2, 2, 1))))
  expect_identical(a$criterion, b$criterion)
  # Non-binding bounds change nothing; a plain list works too.
  free <- bm(baker, 2, nstart = 3, seed = 1)
  nb <- bm(baker, 2, nstart = 3, seed = 1, bounds = list(lower = -1, upper = 1e6))
  expect_identical(nb$criterion, free$criterion)
  expect_identical(bm(baker, 2, nstart = 3, seed = 1, bounds = blockBounds(type = "none"))$criterion,
                   free$criterion)
  # Diagonal bounds under "seperate".
  sep <- bm(baker, 2, nstart = 3, seed = 1, diagonal = "seperate",
            bounds = blockBounds(diagUpper = 10))
  expect_true(all(sep$diagMeans <= 10))
  # Two-mode bounds are row groups x column groups.
  B <- plantedPartition(k = c(2, 3), sizes = 4, twoMode = TRUE)$network
  tm <- bm(B, c(2, 3), nstart = 3, seed = 1, bounds = blockBounds(lower = matrix(0.5, 2, 3)))
  expect_true(all(tm$blockMeans >= 0.5))
  expect_true(is.finite(tm$criterion))
  tmo <- bm(B, c(2, 3), nstart = 3, seed = 1, bounds = blockBounds(lower = 0.2, upper = 0.8, type = "outside"))
  expect_true(is.finite(tmo$criterion))
})

test_that("user mistakes are refused in R, naming the valid choices", {
  cases <- list(
    list(args = list(k = 21), msg = "21 groups asked for a network of 20 units"),
    list(args = list(k = 0), msg = "'k' must be a whole number"),
    list(args = list(k = 1.5), msg = "'k' must be a whole number"),
    list(args = list(k = c(2, 2)), msg = "unless twoMode = TRUE"),
    list(args = list(), msg = "give 'k'"),
    list(args = list(k = 2, diagonal = "diag"), msg = "\"ignore\", \"same\", \"seperate\", \"separate\"; got \"diag\""),
    list(args = list(k = 2, diagonal = c("same", "ignore")), msg = "'diagonal' must be one of"),
    list(args = list(k = 2, nstart = -1), msg = "'nstart' must be"),
    list(args = list(k = 2, nstart = 0), msg = "nstart' of at least 1"),
    list(args = list(k = 2, start = 1:3), msg = "has 3 entries; the network has 20 units"),
    list(args = list(k = 2, start = rep(1, 20)), msg = "leaves group 2 empty"),
    list(args = list(k = 2, start = rep(1:3, length.out = 20)), msg = "has group 3 but k is 2"),
    list(args = list(k = 2, start = c(NA, rep(1:2, 10)[-1])), msg = "without NA"),
    list(args = list(k = 2, start = list(rep(1:2, 10), 1:2)), msg = "'start' 2 has 2 entries"),
    list(args = list(k = 2, start = TRUE), msg = "whole numbers"),
    list(args = list(k = 2, bounds = blockBounds(lower = matrix(0, 3, 3))),
         msg = "'lower' must be one number, a 2 x 2 matrix or a 2 x 2 x 1 array"),
    list(args = list(k = 2, bounds = blockBounds(upper = 1:3)), msg = "a vector of length 3"),
    list(args = list(k = 2, diagonal = "seperate", bounds = blockBounds(diagLower = 1:3)),
         msg = "'diagLower' must be one number, one per group (2)"),
    list(args = list(k = 2, bounds = "inside"), msg = "made by blockBounds()"),
    list(args = list(k = 2, seed = "a"), msg = "'seed' must be"),
    list(args = list(k = 2, parallel = NA), msg = "'parallel' must be"),
    list(args = list(k = 2, progress = "yes"), msg = "'progress' must be")
  )
  for (cs in cases) {
    expect_error(do.call(fitBlockmodel, c(list(baker), cs$args)), cs$msg, fixed = TRUE)
  }
  expect_error(blockBounds(type = "between"), "\"none\", \"inside\", \"outside\"; got \"between\"", fixed = TRUE)
  expect_error(blockBounds(lower = "a"), "must be numeric")
  B <- matrix(1, 3, 5)
  expect_error(bm(B, c(2, 6)), "6 groups asked for mode 'columns', which has 5 units")
  expect_error(bm(B, c(2, 2), start = list(1:3)), "has 1 modes; the network has 2")
})

test_that("evaluatePartition scores a given partition like the native routines", {
  groups <- ifelse(colnames(baker) %in% c("CW", "SCW", "SSR", "SW"), 1L, 2L)
  M <- array(baker, c(20, 20, 1))
  for (diagonal in c("ignore", "same", "seperate")) {
    ev <- evaluatePartition(baker, groups, diagonal = diagonal)
    expect_s3_class(ev, "vellorin")
    expect_identical(ev$criterion, critFunction(M, groups - 1L, M * 0 + 1, 2L, 20L, diagonal, "none"))
    expect_identical(unname(partitionMeans(baker, groups, diagonal = diagonal)),
                     meanByBlocks(M, groups - 1L, 2L, 20L, diagonal, "none")$meansByBlocs)
    expect_identical(partitionCriterion(baker, groups, diagonal = diagonal), ev$criterion)
  }
  fit <- bm(baker, 2, nstart = 5, seed = 1)
  expect_identical(criterion(evaluatePartition(baker, fit)), criterion(fit))
  expect_identical(evaluatePartition(baker, groups)$nstart, 0L)
  # Bounds and weights act as in fitBlockmodel().
  W <- matrix(runif(400), 20)
  expect_identical(partitionCriterion(baker, fit$partition, weights = W, bounds = blockBounds(lower = 5)),
                   critFunction(M, unname(fit$partition) - 1L, array(W, c(20, 20, 1)), 2L, 20L, "ignore",
                                "inside", array(5, c(2, 2, 1)), array(NA_real_, c(2, 2, 1))))
  # An empty group is allowed when k says so; its off-diagonal blocks are NaN.
  ev3 <- evaluatePartition(baker, groups, k = 3)
  expect_true(is.nan(ev3$blockMeans[3, 1, 1]))
  expect_identical(unname(ev3$sizes[[1]]), c(4L, 16L, 0L))
  expect_error(evaluatePartition(baker, 1:3), "has 3 entries")
  expect_error(evaluatePartition(baker, groups, k = 1), "has group 2 but k is 1")
  expect_error(evaluatePartition(baker, NULL), "give a 'partition'")
})

test_that("adjustedRandIndex", {
  x <- c(1, 1, 1, 2, 2, 2); y <- c(1, 1, 2, 2, 3, 3)
  cases <- list(
    list(x = x, y = x, ari = 1),
    list(x = x, y = c("b", "b", "b", "a", "a", "a"), ari = 1),
    list(x = x, y = y, ari = 0.8 / 3.3),
    list(x = factor(y), y = x, ari = 0.8 / 3.3),
    list(x = rep(1, 4), y = rep(2, 4), ari = 1),
    list(x = 1:4, y = 4:1, ari = 1),
    list(x = c(1, 1, 2, 2), y = c(1, 2, 1, 2), ari = -0.5)
  )
  for (cs in cases) expect_equal(adjustedRandIndex(cs$x, cs$y), cs$ari)
  # Lists per mode: the modes are kept apart.
  expect_equal(adjustedRandIndex(list(c(1, 1), c(1, 1)), list(c(2, 2), c(2, 2))), 1)
  expect_lt(adjustedRandIndex(list(c(1, 1), c(1, 1)), list(c(1, 1, 1, 1))), 1)
  expect_error(adjustedRandIndex(1:3, 1:4), "different numbers of units")
  expect_error(adjustedRandIndex(c(1, NA), 1:2), "holds NA")
  expect_error(adjustedRandIndex(mean, 1:2), "must be a partition")
})

test_that("plantedPartition draws networks with the planted structure", {
  set.seed(1)
  sim <- plantedPartition(k = 2, sizes = c(2, 3), noise = 0)
  expect_identical(unname(sim$partition), c(1L, 1L, 2L, 2L, 2L))
  expect_identical(names(sim$partition), paste0("u", 1:5))
  expected <- outer(sim$partition, sim$partition, function(a, b) as.numeric(a == b))
  diag(expected) <- 0
  expect_identical(sim$network, expected)
  m3 <- plantedPartition(k = 2, sizes = 2, means = matrix(1:4, 2), relations = 3, noise = 0)
  expect_identical(dim(m3$network), c(4L, 4L, 3L))
  expect_identical(m3$network[1, 3, 2], 3)
  rel2 <- plantedPartition(k = 2, sizes = 2, relations = 2, noise = 0)$network
  expect_identical(rel2[1, 3, 2], 1)  # relation 2: group 1 ties to group 2
  tm <- plantedPartition(k = c(2, 3), sizes = list(2, 1), twoMode = TRUE, noise = 0)
  expect_identical(dim(tm$network), c(4L, 3L))
  expect_named(tm$partition, c("rows", "columns"))
  set.seed(2); a <- plantedPartition(); set.seed(2); b <- plantedPartition()
  expect_identical(a, b)
  expect_error(plantedPartition(k = 0), "'k' must be")
  expect_error(plantedPartition(k = 2, sizes = c(1, 2, 3)), "'sizes' must be")
  expect_error(plantedPartition(noise = -1), "'noise' must be")
  expect_error(plantedPartition(k = 2, means = matrix(1, 3, 3)), "2 x 2 matrix")
  expect_error(plantedPartition(relations = 0), "'relations' must be")
  expect_error(plantedPartition(twoMode = NA), "'twoMode' must be")
})

test_that("vellorinNetwork reads the bundled networks", {
  expect_identical(dim(baker), c(20L, 20L))
  expect_identical(rownames(baker), colnames(baker))
  nb <- vellorinNetwork("notes_borrowing")
  expect_identical(dim(nb), c(13L, 13L))
  expect_error(vellorinNetwork("nope"), "should be one of")
})
