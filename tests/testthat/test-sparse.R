# The sparse engine against the dense one: the same sweep and loop, the sums
# in another order.  Real-valued ties keep the costs of different groups far
# apart, so both engines take the same path from the same start.

skip_if_not_installed("Matrix")

# A sparse one-mode network of n units with real tie values, some self-ties.
sparseFixture <- function(n = 30, density = 0.15, seed = 1, self = TRUE) {
  set.seed(seed)
  m <- Matrix::rsparsematrix(n, n, density, rand.x = function(k) stats::runif(k, 0.5, 3))
  if (!self) Matrix::diag(m) <- 0
  Matrix::drop0(m)
}

# The dense weights that a sparse weights argument stands for.
denseWeights <- function(weights, network) {
  rel <- if (is.list(network)) network else list(network)
  d <- c(dim(rel[[1]]), length(rel))
  if (is.null(weights)) return(NULL)
  if (is.numeric(weights)) return(array(rep(weights, each = prod(d[1:2])), d))
  W <- array(weights$absent, d)
  for (l in seq_along(rel)) {
    w <- as.matrix(weights$ties[[if (length(weights$ties) == 1L) 1L else l]])
    stored <- as.matrix(methods::as(rel[[l]], "lMatrix"))
    W[, , l][stored] <- w[stored]
  }
  W
}

# Fits both engines from the same start, with the sweeps alone and with
# the exact moves after them, and checks the agreement.
expectEnginesAgree <- function(network, k, start, weights = NULL, ...) {
  dense <- if (is.list(network)) lapply(network, as.matrix) else as.matrix(network)
  for (refine in c(FALSE, TRUE)) {
    fs <- fitBlockmodel(network, k = k, start = start, weights = weights, engine = "sparse",
                        refine = refine, ...)
    fd <- fitBlockmodel(dense, k = k, start = start, weights = denseWeights(weights, network),
                        engine = "dense", refine = refine, ...)
    expect_identical(fs$engine, "sparse")
    expect_identical(fd$engine, "dense")
    expect_equal(fs$criterion, fd$criterion, tolerance = 1e-12, info = paste("refine", refine))
    expect_identical(fs$partition, fd$partition, info = paste("refine", refine))
    expect_equal(fs$blockMeans, fd$blockMeans, tolerance = 1e-12)
    expect_equal(fs$diagMeans, fd$diagMeans, tolerance = 1e-12)
  }
  invisible(fs)
}

test_that("both engines agree under every diagonal option, with and without bounds", {
  net <- sparseFixture()
  set.seed(2)
  start <- sample(rep_len(1:3, 30))
  cases <- list(
    list(diagonal = "ignore", bounds = NULL),
    list(diagonal = "same", bounds = NULL),
    list(diagonal = "seperate", bounds = NULL),
    list(diagonal = "ignore", bounds = blockBounds(lower = 0.2, upper = 0.4)),
    list(diagonal = "seperate", bounds = blockBounds(lower = 0.25, upper = 0.35, type = "outside",
                                                      diagLower = 0.5, diagUpper = 1)),
    list(diagonal = "same", bounds = blockBounds(lower = 0.3, type = "inside")))
  for (case in cases) {
    expectEnginesAgree(net, 3, start, diagonal = case$diagonal, bounds = case$bounds)
  }
})

test_that("both engines agree for every supported form of weights", {
  net <- sparseFixture(n = 25, seed = 3)
  set.seed(4)
  start <- sample(rep_len(1:3, 25))
  tieWeights <- net
  tieWeights@x <- stats::runif(length(net@x), 0.5, 2)
  for (w in list(NULL, 2.5, sparseWeights(tieWeights, absent = 0.7), sparseWeights(tieWeights, absent = 0))) {
    for (diagonal in c("ignore", "seperate")) expectEnginesAgree(net, 3, start, weights = w, diagonal = diagonal)
  }
})

test_that("both engines agree on several relations, several modes and two-mode networks", {
  rel <- list(a = sparseFixture(n = 24, seed = 5), b = sparseFixture(n = 24, density = 0.3, seed = 6))
  set.seed(7)
  expectEnginesAgree(rel, 3, sample(rep_len(1:3, 24)), weights = c(1, 3), diagonal = "same")

  net <- sparseFixture(n = 30, seed = 8)
  set.seed(9)
  start <- list(sample(rep_len(1:2, 12)), sample(rep_len(1:3, 18)))
  expectEnginesAgree(net, c(2, 3), start, modes = c(12, 18))
  expectEnginesAgree(net, c(2, 3), start, modes = c(12, 18), diagonal = "seperate")

  set.seed(10)
  twoMode <- Matrix::rsparsematrix(15, 20, 0.3, rand.x = function(k) stats::runif(k, 0.5, 3))
  fit <- expectEnginesAgree(twoMode, c(2, 3), list(sample(rep_len(1:2, 15)), sample(rep_len(1:3, 20))))
  expect_true(fit$twoMode)
  expect_identical(dim(fit$blockMeans), c(2L, 3L, 1L))
})

test_that("the search reaches the dense engine's criteria from the same starts", {
  net <- sparseFixture(n = 40, seed = 11)
  starts <- lapply(1:5, function(s) { set.seed(s); sample(rep_len(1:4, 40)) })
  for (refine in c(FALSE, TRUE)) {
    fs <- fitBlockmodel(net, k = 4, start = starts, engine = "sparse", refine = refine)
    fd <- fitBlockmodel(as.matrix(net), k = 4, start = starts, engine = "dense", refine = refine)
    expect_equal(fs$criteria, fd$criteria, tolerance = 1e-12)
  }
})

test_that("signed networks: both engines agree with weights and bounds", {
  set.seed(40)
  net <- Matrix::rsparsematrix(26, 26, 0.2, rand.x = function(k) stats::rnorm(k, 0, 2))
  tieWeights <- net
  tieWeights@x <- stats::runif(length(net@x), 0.5, 2)
  start <- sample(rep_len(1:3, 26))
  cases <- list(
    list(weights = NULL, diagonal = "ignore", bounds = NULL),
    list(weights = sparseWeights(tieWeights, absent = 0.6), diagonal = "same",
         bounds = blockBounds(lower = -0.3, upper = 0.3)),
    list(weights = 1.5, diagonal = "seperate",
         bounds = blockBounds(lower = -0.2, upper = 0.2, type = "outside", diagLower = -1, diagUpper = 1)))
  for (case in cases) {
    expectEnginesAgree(net, 3, start, weights = case$weights, diagonal = case$diagonal, bounds = case$bounds)
  }
})

test_that("signed ties at 1,000 units or more: the default call projects by absolute degrees", {
  # Positive ties within three planted groups, negative ones between them:
  # signed degrees are negative for many units, which once left the
  # projection's scale without a finite value.
  set.seed(42)
  n <- 1500
  g <- rep(1:3, each = n / 3)
  cells <- unique(cbind(sample.int(n, 15 * n, TRUE), sample.int(n, 15 * n, TRUE)))
  cells <- cells[cells[, 1] != cells[, 2], ]
  within <- g[cells[, 1]] == g[cells[, 2]]
  x <- ifelse(within, stats::runif(nrow(cells), 0.5, 1.5), -stats::runif(nrow(cells), 1, 3))
  net <- Matrix::sparseMatrix(cells[, 1], cells[, 2], x = x, dims = c(n, n))
  expect_gt(mean(Matrix::rowSums(net) + Matrix::colSums(net) < 0), 0.5)
  fit <- fitBlockmodel(net, k = 3, seed = 2, threads = 1)
  expect_identical(fit$engine, "sparse")
  expect_gt(adjustedRandIndex(fit, g), 0.95)
  again <- fitBlockmodel(net, k = 3, seed = 2, threads = 3)
  expect_identical(again$partition, fit$partition)
  expect_identical(again$criterion, fit$criterion)
})

test_that("edge lists, igraph graphs and network objects give the fit of their sparse matrix", {
  # Numbered units keep their order in every form, and with it the sweep's.
  net <- sparseFixture(n = 20, seed = 12, self = FALSE)
  names <- as.character(1:20)
  dimnames(net) <- list(names, names)
  t <- Matrix::summary(net)
  edges <- data.frame(from = t$i, to = t$j, weight = t$x)
  set.seed(13)
  start <- sample(rep_len(1:2, 20))
  ref <- fitBlockmodel(net, k = 2, start = start, engine = "sparse")
  el <- fitBlockmodel(edges, k = 2, start = start, engine = "sparse")
  expect_equal(el$criterion, ref$criterion, tolerance = 1e-12)
  expect_identical(el$partition, ref$partition)
  skip_if_not_installed("igraph")
  g <- igraph::graph_from_data_frame(edges, vertices = data.frame(name = names))
  expect_equal(fitBlockmodel(g, k = 2, start = start, engine = "sparse")$criterion,
               ref$criterion, tolerance = 1e-12)
  skip_if_not_installed("network")
  nw <- network::network(as.matrix(net), directed = TRUE, ignore.eval = FALSE, names.eval = "weight")
  expect_equal(fitBlockmodel(nw, k = 2, start = start, engine = "sparse")$criterion,
               ref$criterion, tolerance = 1e-12)
})

test_that("bad sparse input is refused before any fit, naming what to fix", {
  net <- sparseFixture(n = 12, seed = 14)
  bad <- function(x) { m <- net; m@x[1] <- x; m }
  expect_error(fitBlockmodel(bad(NA), k = 2, engine = "sparse"), "'network' has 1 cell that is NA or NaN; give na.rm = TRUE",
               fixed = TRUE)
  expect_error(fitBlockmodel(bad(Inf), k = 2, engine = "sparse"), "infinite tie values")
  other <- net
  other@x <- other@x * 0 + 1
  other[1, 1] <- if (net[1, 1] == 0) 1 else 0
  expect_error(fitBlockmodel(net, k = 2, weights = sparseWeights(Matrix::drop0(other)), engine = "sparse"),
               "pattern of its ties")
  expect_error(fitBlockmodel(net, k = 2, weights = as.matrix(net), engine = "sparse"),
               "for the sparse engine 'weights' must be")
  expect_error(fitBlockmodel(net, k = 2, weights = c(1, 2, 3), engine = "sparse"), "'weights'")
  expect_error(fitBlockmodel(net, k = 13, engine = "sparse"), "at least as many units as groups")
  edges <- data.frame(from = c("a", "b"), to = c("b", "z"), weight = c(1, 2))
  expect_error(fitBlockmodel(edges, k = 1, vertices = c("a", "b"), engine = "sparse"),
               "not in 'vertices'")
  expect_error(fitBlockmodel(as.matrix(net), k = 2, engine = "sparse"), "held by its ties")
  expect_error(fitBlockmodel(net, k = 2, engine = "fast"), "'engine' must be one of")
})

test_that("auto picks the dense engine for small or dense networks and the sparse one for large sparse ones", {
  small <- sparseFixture(n = 30)
  expect_identical(Vellorin:::chooseEngine(small, "auto"), "dense")
  expect_identical(Vellorin:::chooseEngine(as.matrix(small), "auto"), "dense")
  large <- plantedSparse(n = 2000, k = 2, degree = 5, seed = 1)$network
  expect_identical(Vellorin:::chooseEngine(large, "auto"), "sparse")
  fit <- fitBlockmodel(large, k = 2, nstart = 2, seed = 1)
  expect_identical(fit$engine, "sparse")
  expect_output(print(fit), "Engine: sparse")
  # fitted() and residuals() of a sparse fit hold the tied cells.
  fv <- fitted(fit)
  expect_s4_class(fv, "dgCMatrix")
  expect_identical(fv@p, fit$network[[1]]@p)
  expect_equal(residuals(fit)@x, fit$network[[1]]@x - fv@x)
  expect_equal(glance(fit)$units, 2000)
  expect_output(print(summary(fit)), "one-mode network of 2000 units")
  expect_output(print(fitBlockmodel(as.matrix(small), k = 2, nstart = 1, seed = 1)), "Engine: dense")
})

test_that("the default search recovers planted groups of a sparse network, reproducibly", {
  sim <- plantedSparse(n = 3000, k = 5, degree = 12, seed = 3)
  expect_s4_class(sim$network, "dgCMatrix")
  a <- fitBlockmodel(sim$network, k = 5, engine = "sparse", seed = 4)
  b <- fitBlockmodel(sim$network, k = 5, engine = "sparse", seed = 4)
  expect_identical(a$partition, b$partition)
  expect_gt(adjustedRandIndex(a, sim$partition), 0.95)
  expect_identical(plantedSparse(n = 100, k = 2, seed = 5), plantedSparse(n = 100, k = 2, seed = 5))
})

test_that("parallel restarts give the sequential fit", {
  skip_if_not_installed("future.apply")
  sim <- plantedSparse(n = 1500, k = 3, degree = 8, seed = 6)
  seqFit <- fitBlockmodel(sim$network, k = 3, engine = "sparse", nstart = 4, seed = 7, parallel = FALSE)
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  parFit <- fitBlockmodel(sim$network, k = 3, engine = "sparse", nstart = 4, seed = 7, parallel = TRUE)
  expect_identical(parFit$partition, seqFit$partition)
  expect_identical(parFit$criteria, seqFit$criteria)
})

test_that("the cells that enter the criterion are counted alike for the choice of k", {
  net <- sparseFixture(n = 20, seed = 15)
  w <- net
  w@x <- ifelse(seq_along(w@x) %% 3 == 0, 0, 1.5)
  for (weights in list(NULL, sparseWeights(w, absent = 0), sparseWeights(w, absent = 2))) {
    for (diagonal in c("ignore", "same")) {
      sparse <- Vellorin:::networkFor(net, weights, engine = "sparse")
      dense <- Vellorin:::networkFor(as.matrix(net), denseWeights(weights, net))
      expect_equal(Vellorin:::fittedCells(sparse, diagonal), Vellorin:::fittedCells(dense, diagonal))
    }
  }
  twoMode <- Matrix::rsparsematrix(6, 9, 0.3, rand.x = function(k) stats::runif(k, 0.5, 3))
  expect_equal(Vellorin:::fittedCells(Vellorin:::networkFor(twoMode, engine = "sparse"), "same"),
                   Vellorin:::fittedCells(Vellorin:::networkFor(as.matrix(twoMode)), "same"))
})

test_that("starts of a network held by its ties fill every group of every mode, reproducibly", {
  set.seed(16)
  one <- sparseFixture(n = 40, density = 0.1)
  two <- Matrix::rsparsematrix(15, 25, 0.2, rand.x = function(k) stats::runif(k, 0.5, 3))
  cases <- list(list(net = one, k = 4L), list(net = one, k = 40L),
                list(net = one, k = c(2L, 3L), modes = c(15L, 25L)),
                list(net = two, k = c(3L, 5L)), list(net = two, k = c(15L, 1L)))
  # A sample smaller than a mode, so that the starts take the sampled path.
  settings <- Vellorin:::sparseStartSettings
  settings$sample <- 12L
  for (cs in cases) for (diagonal in c("same", "ignore")) {
    net <- Vellorin:::networkFor(cs$net, modes = cs$modes, engine = "sparse")
    nd <- if (net$twoMode) "same" else diagonal
    ctx <- list(strategy = "mixed", k = cs$k, nUnits = net$nUnits, sparse = TRUE, diagonal = nd)
    units <- Map(seq.int, cumsum(net$nUnits) - net$nUnits + 1L, cumsum(net$nUnits))
    ctx <- c(ctx, Vellorin:::sparseProjectionContext(Vellorin:::sparseHandle(net$handle), cs$k, units, nd, settings))
    for (s in 1:4) {
      st <- Vellorin:::buildStart(ctx, s, 100L + s)
      expect_identical(st, Vellorin:::buildStart(ctx, s, 100L + s))
      for (m in seq_along(cs$k)) {
        label <- paste("k", paste(cs$k, collapse = "+"), diagonal, "start", s, "mode", m)
        expect_identical(tabulate(st[[m]], cs$k[m]) > 0, rep(TRUE, cs$k[m]), label = label)
        expect_length(st[[m]], net$nUnits[m])
      }
    }
  }
  # The whole default call on a two-mode and a multi-mode network.
  expect_equal(lengths(fitBlockmodel(two, k = c(3, 5), engine = "sparse", nstart = 3, seed = 1)$sizes),
                   c(3L, 5L), ignore_attr = TRUE)
  expect_equal(lengths(fitBlockmodel(one, k = c(2, 3), modes = c(15, 25), engine = "sparse",
                                         nstart = 3, seed = 1)$sizes), c(2L, 3L), ignore_attr = TRUE)
})

test_that("a projection start of a planted sparse network is close to the planted groups", {
  # A broken operator or scaling leaves starts near ARI 0.
  sim <- plantedSparse(n = 4000, k = 6, degree = 12, seed = 17)
  net <- Vellorin:::networkFor(sim$network, engine = "sparse")
  set.seed(18)
  ctx <- Vellorin:::startContext("projection", net, 6L, "ignore")
  ari <- vapply(1:3, function(s) adjustedRandIndex(Vellorin:::buildStart(ctx, s, s)[[1]], sim$partition), 0)
  expect_gt(min(ari), 0.9)
})

test_that("a partition is scored from the ties as the dense engine scores it", {
  set.seed(41)
  net <- Matrix::rsparsematrix(30, 30, 0.2, rand.x = function(k) stats::rnorm(k, 1, 2))
  p <- sample(rep_len(1:3, 30))
  tieWeights <- net
  tieWeights@x <- stats::runif(length(net@x), 0.5, 2)
  cases <- list(
    list(diagonal = "ignore", weights = NULL, bounds = NULL),
    list(diagonal = "same", weights = sparseWeights(tieWeights, absent = 0.5), bounds = NULL),
    list(diagonal = "seperate", weights = 2, bounds = blockBounds(lower = -0.2, upper = 0.5,
                                                                   diagLower = 0, diagUpper = 1)))
  for (case in cases) {
    args <- list(partition = p, diagonal = case$diagonal, bounds = case$bounds)
    sparseArgs <- c(list(net, engine = "sparse"), args)
    sparseArgs["weights"] <- list(case$weights)
    denseArgs <- c(list(as.matrix(net)), args)
    denseArgs["weights"] <- list(denseWeights(case$weights, net))
    es <- do.call(evaluatePartition, sparseArgs)
    ed <- do.call(evaluatePartition, denseArgs)
    expect_identical(es$engine, "sparse")
    expect_equal(es$criterion, ed$criterion, tolerance = 1e-12, info = case$diagonal)
    expect_equal(es$totalCriterion, ed$totalCriterion, tolerance = 1e-12)
    expect_equal(es$blockMeans, ed$blockMeans, tolerance = 1e-12)
    expect_equal(es$diagMeans, ed$diagMeans, tolerance = 1e-12)
    expect_equal(do.call(partitionCriterion, sparseArgs), ed$criterion, tolerance = 1e-12)
    expect_equal(do.call(partitionMeans, sparseArgs), ed$blockMeans, tolerance = 1e-12)
  }
  # The engine is chosen as fitBlockmodel() chooses it: a large sparse
  # network is scored from its ties, a dense array never.
  sim <- plantedSparse(n = 3000, k = 3, degree = 6, seed = 42)
  expect_identical(evaluatePartition(sim$network, sim$partition)$engine, "sparse")
  expect_identical(evaluatePartition(as.matrix(net), p)$engine, "dense")
  expect_error(evaluatePartition(as.matrix(net), p, engine = "sparse"), "held by its ties")
})

test_that("the memory advice for a network held by its ties points to the sparse engine", {
  old <- options(Vellorin.memoryLimit = 1e3)
  on.exit(options(old))
  net <- sparseFixture(n = 30)
  for (call in list(quote(evaluatePartition(net, rep_len(1:2, 30), engine = "dense")),
                    quote(fitBlockmodel(net, k = 2, nstart = 1, engine = "dense")))) {
    msg <- tryCatch(eval(call), error = conditionMessage)
    expect_match(msg, "To reduce it: use engine = \"sparse\", which holds only the ties", fixed = TRUE)
    expect_no_match(msg, "double array", fixed = TRUE)
  }
  expect_s3_class(evaluatePartition(net, rep_len(1:2, 30), engine = "sparse"), "vellorin")
})
