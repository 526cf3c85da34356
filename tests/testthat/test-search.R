# The search: starts, exact moves, the never-worse rule, the report, k ranges.

baker <- vellorinNetwork("baker")
bm <- function(...) fitBlockmodel(..., progress = FALSE)

# Brute force: can any single move (that empties no group) lower critFunction?
improvingMove <- function(M, clu, W, k, nUnits, diagonal, type = "none", lo = NULL, up = NULL,
                          dlo = NULL, dup = NULL) {
  K <- sum(k)
  cf <- function(p) critFunction(M, p, W, K, nUnits, diagonal, type, lo, up, dlo, dup)
  base <- cf(clu)
  offsets <- cumsum(c(0L, k))
  mode <- rep(seq_along(nUnits), nUnits)
  for (i in seq_along(clu)) {
    if (sum(clu == clu[i]) < 2L) next
    for (h in offsets[mode[i]] + seq_len(k[mode[i]]) - 1L) {
      if (h == clu[i]) next
      p <- clu; p[i] <- h
      if (cf(p) < base - 1e-9 * abs(base)) return(TRUE)
    }
  }
  FALSE
}

test_that("exact moves end where no single move lowers the criterion, under every option", {
  set.seed(5)
  N <- 11L; R <- 2L; k <- 3L
  M <- array(rpois(N * N * R, 3) + 0, c(N, N, R))
  Wr <- array(runif(N * N * R), dim(M))
  for (diagonal in c("same", "ignore", "seperate")) for (type in c("none", "inside", "outside")) {
    for (W in list(array(1, dim(M)), Wr)) {
      lo <- up <- dlo <- dup <- NULL
      if (type != "none") { lo <- array(2, c(k, k, R)); up <- array(3.5, c(k, k, R)) }
      if (type != "none" && diagonal == "seperate") { dlo <- matrix(2, k, R); dup <- matrix(3, k, R) }
      clu <- c(0:2, sample.int(3, N - 3, TRUE) - 1L)
      r <- VellorinCore:::refineMoves(M, W, clu, N, k, Vellorin:::diagonalCode(diagonal),
                                     Vellorin:::borderCode(type), lo, up, dlo, dup)
      label <- paste(diagonal, type)
      expect_identical(sort(unique(r$clu)), 0:2, label = label)
      before <- critFunction(M, clu, W, k, N, diagonal, type, lo, up, dlo, dup)
      after <- critFunction(M, r$clu, W, k, N, diagonal, type, lo, up, dlo, dup)
      expect_true(after <= before, label = label)
      expect_false(improvingMove(M, r$clu, W, k, N, diagonal, type, lo, up, dlo, dup), label = label)
    }
  }
  # Two modes: units move only among the groups of their mode.
  nU <- c(5L, 6L); kk <- c(2L, 3L)
  clu <- c(0, 1, 0, 1, 1, 2, 3, 4, 2, 3, 4)
  r <- VellorinCore:::refineMoves(M, Wr, as.integer(clu), nU, kk, 1L, 0L, NULL, NULL, NULL, NULL)
  expect_true(all(r$clu[1:5] %in% 0:1) && all(r$clu[6:11] %in% 2:4))
  expect_false(improvingMove(M, r$clu, Wr, kk, nU, "ignore"))
  # More groups than units are refused before any table is allocated (a
  # huge count once asked for 100 GB).
  expect_error(VellorinCore:::refineMoves(M, Wr, as.integer(clu), nU, c(2L, 100000L), 1L, 0L,
                                         NULL, NULL, NULL, NULL), "'nGroups' must not exceed 'nUnits'")
})

test_that("exact moves leave the sweep's fixed point where a move pays", {
  # On baker with k = 2, random starts end at a sweep fixed point (39618.4)
  # that one exact move improves to the best known partition.
  fixed <- bm(baker, 2, nstart = 10, seed = 1, start = "random", refine = FALSE)
  expect_equal(fixed$criterion, 39618.4, tolerance = 1e-6)
  refined <- bm(baker, 2, start = fixed$partition)
  expect_equal(refined$criterion, 37853.088, tolerance = 1e-7)
  expect_identical(refined$criterion, partitionCriterion(baker, refined$partition))
  # Under "same", large self-ties move the diagonal block's mean.
  expect_equal(bm(baker, 2, nstart = 4, seed = 1, diagonal = "same")$criterion, 206976.654,
               tolerance = 1e-8)
})

test_that("a fit is never worse than a start it came from", {
  # A start the sweep makes worse: tarvex's best is above the start's own
  # criterion, and the fit keeps the start.
  set.seed(8)
  M <- array(rnorm(72), c(6, 6, 2)); W <- array(runif(72), dim(M))
  found <- c(2L, 1L, 2L, 2L, 0L, 0L)
  startCf <- critFunction(M, found, W, 3L, 6L, "same")
  expect_gt(tarvex(M, found, W, 6L, 3L, "same")$bestCf, startCf)
  fit <- bm(M, start = found + 1L, weights = W, diagonal = "same", refine = FALSE)
  expect_identical(fit$criterion, startCf)
  expect_identical(unname(fit$partition), found + 1L)
  refined <- bm(M, start = found + 1L, weights = W, diagonal = "same")
  expect_lte(refined$criterion, fit$criterion)
})

test_that("every start strategy fills every group of every mode", {
  set.seed(3)
  one <- plantedPartition(k = 3, sizes = c(2, 5, 9), noise = 1)$network
  two <- plantedPartition(k = c(2, 4), sizes = list(c(3, 6), c(1, 2, 3, 4)), twoMode = TRUE, noise = 1)$network
  cases <- list(list(net = one, k = 3, twoMode = NULL), list(net = one, k = 16, twoMode = NULL),
                list(net = two, k = c(2, 4), twoMode = TRUE), list(net = two, k = c(9, 10), twoMode = TRUE))
  for (cs in cases) for (strategy in Vellorin:::startStrategies) for (diagonal in c("same", "seperate")) {
    net <- Vellorin:::prepareNetwork(cs$net, NULL, cs$twoMode, NULL)
    k <- rep_len(as.integer(cs$k), length(net$nUnits))
    nd <- if (net$twoMode) "same" else diagonal
    ctx <- Vellorin:::startContext(strategy, net, k, nd)
    for (s in 1:8) {
      st <- Vellorin:::buildStart(ctx, s, 1000L + s, net$M)
      for (m in seq_along(k)) {
        expect_identical(tabulate(st[[m]], k[m]) > 0, rep(TRUE, k[m]),
                         label = paste(strategy, diagonal, "k", paste(k, collapse = "+"), "start", s, "mode", m))
        expect_length(st[[m]], net$nUnits[m])
      }
    }
  }
})

test_that("native projection starts recover a planted partition", {
  # The R-built starts these replace reached a median ARI of 1 here too; a
  # broken projection or k-means leaves starts near ARI 0.
  set.seed(7)
  sim <- plantedPartition(k = 4, sizes = 30, noise = 1.5)
  net <- Vellorin:::prepareNetwork(sim$network, NULL, NULL, NULL)
  for (strategy in c("projection", "mixed")) {
    set.seed(1)
    ctx <- Vellorin:::startContext(strategy, net, 4L, "ignore")
    ari <- vapply(1:20, function(s) adjustedRandIndex(Vellorin:::buildStart(ctx, s, s)[[1]], sim$partition), 0)
    expect_gte(median(ari), 0.95, label = strategy)
  }
})

test_that("the dense projection's Gram products are those of the profiles written out", {
  set.seed(4)
  A <- plantedPartition(k = 3, sizes = 6, noise = 0.3, relations = 2)$network
  X <- matrix(rnorm(36), 18)
  for (diagonal in c("same", "ignore", "seperate")) {
    P <- do.call(cbind, lapply(1:2, function(l) {
      B <- A[, , l]; d <- diag(B)
      if (diagonal != "same") diag(B) <- 0
      cbind(B, t(B), if (diagonal == "seperate") d)
    }))
    gram <- Vellorin:::profileGram(Vellorin:::denseSlices(unname(A)), diagonal)
    expect_equal(gram(X), tcrossprod(P) %*% X, ignore_attr = TRUE, info = diagonal)
    # The products' threads change nothing.
    expect_identical(Vellorin:::profileGram(Vellorin:::denseSlices(unname(A), threads = 3L), diagonal)(X), gram(X))
  }
})

test_that("parallel restarts give the sequential result under any plan and number of workers", {
  skip_if_not_installed("future")
  set.seed(6)
  sim <- plantedPartition(k = 3, sizes = c(10, 12, 14), noise = 0.8, relations = 2)
  W <- array(runif(36 * 36 * 2, 0.5, 1.5), c(36, 36, 2))
  B <- plantedPartition(k = c(2, 3), sizes = list(8, 6), twoMode = TRUE, noise = 0.5)$network
  runs <- list(
    list(net = sim$network, k = 3, start = NULL, weights = NULL),
    list(net = sim$network, k = 3, start = "random", weights = W),
    list(net = sim$network, k = 3, start = "kmeans++", weights = NULL),
    list(net = B, k = c(2, 3), start = NULL, weights = NULL)
  )
  fitAll <- function(parallel) lapply(runs, function(r) {
    set.seed(3)
    f <- bm(r$net, r$k, nstart = 9, start = r$start, weights = r$weights, parallel = parallel)
    list(fit = f[!names(f) %in% c("call", "timing")], state = .Random.seed)
  })
  seqFits <- fitAll(FALSE)
  oplan <- future::plan()
  on.exit(future::plan(oplan), add = TRUE)
  plans <- list(function() future::plan(future::multisession, workers = 2),
                function() future::plan(future::multisession, workers = 3),
                function() future::plan(future::sequential))
  if (future::supportsMulticore()) plans <- c(plans, function() future::plan(future::multicore, workers = 2))
  for (p in plans) {
    p()
    parFits <- fitAll(TRUE)
    for (r in seq_along(runs)) {
      expect_identical(parFits[[r]]$fit, seqFits[[r]]$fit, label = paste("run", r))
      expect_identical(parFits[[r]]$state, seqFits[[r]]$state, label = paste("stream", r))
    }
  }
  # The job file that the multisession workers read is gone after the run.
  expect_length(list.files(tempdir(), "^vellorin-job-"), 0L)
  # Batches for lasting workers cover every start once, in order, in one or
  # two rounds.
  for (nw in list(c(1, 4), c(9, 2), c(28, 8), c(28, 4), c(5, 8), c(100, 3))) {
    b <- Vellorin:::balancedBatches(nw[1], nw[2])
    expect_identical(unlist(b), seq_len(nw[1]), label = paste(nw, collapse = " / "))
    expect_lte(length(b), 2 * nw[2])
  }
  # A worker without this run's job (restarted, or one that lives for one
  # future only) asks for it instead of running something else.
  expect_s3_class(Vellorin:::workerBatch("no such run", NULL, 1L), "vellorin_cache_miss")
})

test_that("future's limit on the size of globals does not refuse the network sent to the workers", {
  skip_if_not_installed("future")
  oplan <- future::plan(future::cluster, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  old <- options(future.globals.maxSize = 1e4)
  on.exit(options(old), add = TRUE)
  net <- plantedPartition(k = 2, sizes = 30, noise = 0.5)$network  # 60 x 60 cells, about 29 kB
  par <- bm(net, 2, nstart = 4, seed = 1, parallel = TRUE)
  expect_identical(par$partition, bm(net, 2, nstart = 4, seed = 1, parallel = FALSE)$partition)
  expect_identical(getOption("future.globals.maxSize"), 1e4)
})

test_that("the report counts the starts at the best and the distinct end partitions", {
  fit <- bm(baker, 2, nstart = 10, seed = 1, start = "random", refine = FALSE)
  expect_identical(fit$reached, sum(fit$criteria == fit$criterion))
  expect_identical(fit$distinct, 1L)
  out <- capture.output(print(fit))
  expect_true(any(grepl("10 reached the best criterion; the starts ended in 1 partition", out, fixed = TRUE)))
  expect_true(any(grepl("Explained: ", out, fixed = TRUE)))
  # One start of several at the best: the advice to use more starts.
  rare <- fit; rare$reached <- 1L
  expect_true(any(grepl("try more starts", capture.output(print(rare)), fixed = TRUE)))
  expect_true(any(grepl("try more starts", capture.output(print(summary(rare))), fixed = TRUE)))
})

test_that("the explained share is 1 - criterion / criterion of one group per mode", {
  X <- matrix(c(0, 5, 1, 1,
                4, 0, 1, 2,
                1, 1, 0, 6,
                2, 1, 5, 0), 4, byrow = TRUE)
  p <- c(1, 1, 2, 2)
  W <- matrix(c(1, 2, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 2, 1, 1), 4)
  off <- row(X) != col(X)
  means <- tapply(X[off], list(p[row(X)[off]], p[col(X)[off]]), mean)
  crit <- sum((W * (X - means[p, p])^2)[off])
  total <- sum((W * (X - mean(X[off]))^2)[off])
  ev <- evaluatePartition(X, p, weights = W)
  expect_equal(ev$criterion, crit)
  expect_equal(ev$totalCriterion, total)
  expect_equal(Vellorin:::explainedShare(ev), 1 - crit / total)
  # No bounds in the reference: bounds change the fit, not the total.
  bd <- evaluatePartition(X, p, weights = W, bounds = blockBounds(lower = 3))
  expect_equal(bd$totalCriterion, total)
  # Under "same" the diagonal counts in both.
  same <- evaluatePartition(X, p, diagonal = "same")
  expect_equal(same$totalCriterion, sum((X - mean(X))^2))
})

test_that("a range of k fits every setting and chooses the planted one", {
  set.seed(12)
  sim <- plantedPartition(k = 3, sizes = 10, noise = 0.3)
  fits <- bm(sim$network, k = 1:5, nstart = 4, seed = 1)
  expect_s3_class(fits, c("vellorin_krange", "vellorin"))
  expect_identical(fits$krange$k, 1:5)
  expect_identical(which(fits$krange$chosen), 3L)
  expect_length(fits$fits, 5)
  expect_identical(fits$fits[[3]]$partition, partition(fits))
  expect_equal(adjustedRandIndex(fits, sim$partition), 1)
  expect_identical(blockMeans(fits), fits$fits[[3]]$blockMeans)
  expect_true(all(diff(fits$krange$criterion) <= 0))
  expect_equal(fits$krange$explained[1], 0)
  # The table's ICL follows the formula in the docs.
  f <- fits$fits[[3]]; n <- 30 * 29; C <- f$criterion; sz <- f$sizes[[1]]
  icl <- -(n / 2) * (log(2 * pi * C / n) + 1) - (9 / 2) * log(n) - 0.5 * log(n) -
    (2 / 2) * log(30) + sum(sz * log(sz / 30))
  expect_equal(fits$krange$ICL[3], icl)
  out <- capture.output(print(fits))
  expect_true(any(grepl("<--", out, fixed = TRUE)))
  pdf(NULL); on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(fits), fits)
  # Two-mode networks take a grid of pairs.
  B <- plantedPartition(k = c(2, 3), sizes = list(8, 7), twoMode = TRUE, noise = 0.2)
  grid <- bm(B$network, k = list(1:3, 2:4), nstart = 3, seed = 1)
  expect_identical(nrow(grid$krange), 9L)
  expect_identical(unname(grid$k), c(2L, 3L))
  expect_identical(plot(grid), grid)
})

test_that("search arguments are checked before any fit", {
  B <- matrix(1, 3, 5)
  cases <- list(
    list(net = baker, args = list(k = 0:3), msg = "every value of a range 'k' must be a whole number of groups of at least 1"),
    list(net = baker, args = list(k = c(2, 21)), msg = "'k' asks for 21 groups in a network of 20 units"),
    list(net = baker, args = list(k = c(2, 2)), msg = "each setting once"),
    list(net = B, args = list(k = list(1:2, 4:6)), msg = "'k' asks for 6 groups in mode 'columns', which has 5 units"),
    list(net = B, args = list(k = list(1:2)), msg = "a list 'k' gives the numbers of groups to try for each mode"),
    list(net = baker, args = list(k = 2, start = "best"), msg = "'start' must be one of \"mixed\", \"projection\", \"kmeans++\", \"random\""),
    list(net = baker, args = list(k = 2:3, start = rep(1:2, 10)), msg = "'start' partitions fit one 'k'"),
    list(net = baker, args = list(k = 2, nstart = 1e6), msg = "'nstart' must be at most 100000"),
    list(net = baker, args = list(k = 2, refine = NA), msg = "'refine' must be TRUE or FALSE"),
    list(net = B, args = list(k = c(4, 2)), msg = "4 groups asked for mode 'rows', which has 3 units")
  )
  for (cs in cases) {
    expect_error(do.call(fitBlockmodel, c(list(cs$net), cs$args, progress = FALSE)), cs$msg, fixed = TRUE)
  }
})

test_that("progress is only signalled inside the user's with_progress(), and shown otherwise", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  # Counts the progress updates that reach this point, and the scopes the
  # package opens itself (nested scopes would each draw a bar).
  updates <- function(expr) {
    n <- 0
    withCallingHandlers(expr, progression = function(p) if (identical(p$type, "update")) n <<- n + p$amount)
    n
  }
  opened <- 0
  ns <- asNamespace("Vellorin")
  real <- ns$openProgressScope
  unlockBinding("openProgressScope", ns)
  assign("openProgressScope", function(expr) { opened <<- opened + 1; expr }, envir = ns)
  on.exit({ assign("openProgressScope", real, envir = ns); lockBinding("openProgressScope", ns) }, add = TRUE)
  quiet <- progressr::handler_void()
  fit <- function(progress) fitBlockmodel(baker, 2, nstart = 4, seed = 1, progress = progress)
  # Inside the user's scope the package only signals.
  progressr::with_progress(expect_identical(updates(fit(TRUE)), 4), handlers = quiet)
  expect_identical(opened, 0)
  # Outside any scope it opens one, so that a bar appears by default.
  expect_identical(updates(fit(TRUE)), 4)
  expect_identical(opened, 1)
  # progress = FALSE signals nothing and opens nothing.
  expect_identical(updates(fit(FALSE)), 0)
  expect_identical(opened, 1)
  expect_false(Vellorin:::progressShown())
})
