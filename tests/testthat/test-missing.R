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

test_that("refine = FALSE runs the sweeps alone; the moves then lower the criterion from some start", {
  A <- withHoles(vellorinNetwork("baker"), 0.2, 31)
  starts <- lapply(1:6, function(s) { set.seed(s); sample(rep_len(1:3, 20)) })
  swept <- fitBlockmodel(A, 3, start = starts, na.rm = TRUE, refine = FALSE, progress = FALSE)
  moved <- fitBlockmodel(A, 3, start = starts, na.rm = TRUE, progress = FALSE)
  expect_true(all(moved$criteria <= swept$criteria))
  expect_true(any(moved$criteria < swept$criteria))
  # The sweeps alone stop where every unit sits in its best group for the
  # block means of its partition (a fixed point of the sweep).
  ev <- evaluatePartition(A, swept$partition, na.rm = TRUE)
  expect_equal(ev$criterion, swept$criterion, tolerance = 1e-12)
})

test_that("a relation without any observed cell is refused; a mode without one gets a finite default", {
  set.seed(32)
  sim <- plantedPartition(k = 2, sizes = 6, relations = 2, noise = 0.3)
  A <- sim$network
  A[, , 2] <- NA
  expect_error(fitBlockmodel(A, 2, na.rm = TRUE, nstart = 3, seed = 1, progress = FALSE),
               "has no observed cell")
  # Two modes, the second without an observed tie among its units.
  Z <- matrix(1:16, 4)
  Z[3:4, 3:4] <- NA
  ev <- evaluatePartition(Z, list(1:2, 1:2), modes = c(2, 2), na.rm = TRUE)
  expect_true(is.finite(ev$criterion))
  expect_true(is.na(ev$blockMeans[3, 4, 1]))  # no observed cell: no mean
})

test_that("the sparse engine leaves NA ties and missing edges out as the dense engine leaves out NA cells", {
  skip_if_not_installed("Matrix")
  set.seed(33)
  A <- Matrix::rsparsematrix(24, 24, 0.3, rand.x = function(k) stats::rnorm(k, 1))
  A[sample(which(as.matrix(A) != 0), 30)] <- NA
  Matrix::diag(A)[1:3] <- NA
  D <- as.matrix(A)
  starts <- lapply(1:3, function(s) { set.seed(s); sample(rep_len(1:3, 24)) })
  for (diagonal in c("ignore", "same", "seperate")) for (refine in c(FALSE, TRUE)) {
    fs <- fitBlockmodel(A, 3, start = starts, diagonal = diagonal, na.rm = TRUE, engine = "sparse",
                        refine = refine)
    fd <- fitBlockmodel(D, 3, start = starts, diagonal = diagonal, na.rm = TRUE, refine = refine)
    info <- paste(diagonal, refine)
    expect_equal(fs$criteria, fd$criteria, tolerance = 1e-12, info = info)
    expect_identical(fs$partition, fd$partition, info = info)
    expect_equal(fs$blockMeans, fd$blockMeans, tolerance = 1e-12, info = info)
    expect_identical(fs$nMissing, sum(is.na(D)))
  }
  expect_error(fitBlockmodel(A, 3, engine = "sparse"), paste("'network' has", sum(is.na(D)), "cells that are NA"))
  expect_error(evaluatePartition(A, starts[[1]], engine = "sparse"), "give na.rm = TRUE")
  # Two-mode: a block without observed cells takes the mean of all observed cells.
  B <- Matrix::rsparsematrix(10, 12, 0.4, rand.x = function(k) stats::rnorm(k, 1))
  B[1:2, 1:3] <- NA
  p <- list(c(1, 1, rep(2, 8)), c(1, 1, 1, rep(2, 5), rep(3, 4)))
  es <- evaluatePartition(B, p, na.rm = TRUE, engine = "sparse")
  ed <- evaluatePartition(as.matrix(B), p, na.rm = TRUE)
  expect_equal(es$blockMeans, ed$blockMeans, tolerance = 1e-12)
  expect_equal(es$criterion, ed$criterion, tolerance = 1e-12)
  expect_equal(es$totalCriterion, ed$totalCriterion, tolerance = 1e-12)
  # A network object with an edge marked missing.
  skip_if_not_installed("network")
  X <- as.matrix(Matrix::rsparsematrix(15, 15, 0.3, rand.x = function(k) stats::runif(k, 1, 3)))
  diag(X) <- 0
  nw <- network::network(X, directed = TRUE, ignore.eval = FALSE, names.eval = "weight")
  network::set.edge.attribute(nw, "na", TRUE, e = 2)
  el <- network::as.matrix.network.edgelist(nw, attrname = "weight", na.rm = FALSE)
  Y <- X
  Y[el[2, 1], el[2, 2]] <- NA
  q <- rep_len(1:2, 15)
  expect_equal(evaluatePartition(nw, q, na.rm = TRUE, engine = "sparse")$criterion,
               evaluatePartition(Y, q, na.rm = TRUE)$criterion, tolerance = 1e-12)
  expect_error(evaluatePartition(nw, q, engine = "sparse"), "1 cell that is NA")
})
