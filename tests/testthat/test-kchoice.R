# Choosing k in a range: the block models' integrated likelihoods, the model
# chosen from the ties, the path between neighbouring k, the starts added
# while the starts disagree, and ranges on constant networks.

# The log integrated classification likelihood of a partition, literally:
# every block's counted cells listed one by one (positive weight; off the
# diagonal unless "same"; under "seperate" the self-ties of each group form
# a block of their own), the closed-form marginal of the block model with
# its conjugate prior, and the Dirichlet(1) term of each mode's sizes.
literalICL <- function(A, W, groups, model, diagonal = "ignore", rowsOf = NULL) {
  A <- array(A, c(dim(A)[1:2], if (length(dim(A)) == 3L) dim(A)[3] else 1L))
  W <- array(W, dim(A))
  twoMode <- is.list(groups)
  rg <- if (twoMode) groups[[1]] else groups
  cg <- if (twoMode) groups[[2]] else groups
  ll <- 0
  for (l in seq_len(dim(A)[3])) {
    X <- A[, , l]; O <- W[, , l] > 0
    blocks <- literalBlockCells(rg, cg, twoMode, diagonal)
    counted <- unlist(lapply(blocks, function(cells) X[cells][O[cells]]))
    m0 <- mean(counted); v0 <- mean((counted - m0)^2)
    for (cells in blocks) {
      x <- X[cells][O[cells]]; n <- length(x); S <- sum(x)
      ll <- ll + switch(model,
        poisson = lgamma(1 + S) - (1 + S) * log(1 + n) - sum(lgamma(x + 1)),
        bernoulli = lbeta(1 + S, 1 + n - S),
        "gaussian-blocks" = if (n == 0) 0 else {
          bn <- v0 + sum((x - mean(x))^2) / 2 + n * (mean(x) - m0)^2 / (2 * (1 + n))
          lgamma(1 + n / 2) + log(v0) - (1 + n / 2) * log(bn) - 0.5 * log(1 + n) - (n / 2) * log(2 * pi)
        })
    }
  }
  modes <- if (twoMode) groups else list(groups)
  ll + sum(vapply(modes, function(g) {
    s <- tabulate(g); lgamma(length(s)) - lgamma(length(g) + length(s)) + sum(lgamma(s + 1))
  }, 0))
}

test_that("each block model's ICL is its literal integrated likelihood, on every engine and layout", {
  set.seed(31)
  N <- 24; g <- rep(1:3, 8)
  counts <- matrix(rpois(N * N, ifelse(outer(g, g, "=="), 2, 0.3)), N)
  diag(counts) <- rpois(N, 3)
  dimnames(counts) <- list(paste0("u", 1:N), paste0("u", 1:N))
  binary <- (counts > 0) * 1
  real <- counts + matrix(rnorm(N * N, 0, 0.3), N)
  W <- matrix(1, N, N); W[sample(N * N, 60)] <- 0
  two <- matrix(rpois(15 * 10, 1), 15, 10, dimnames = list(paste0("r", 1:15), paste0("c", 1:10)))
  withNA <- counts; withNA[sample(N * N, 40)] <- NA
  rel2 <- array(c(counts, rpois(N * N, 1)), c(N, N, 2), dimnames = list(rownames(counts), rownames(counts), NULL))
  cases <- list(
    list(net = counts, model = "poisson", diagonal = "ignore"),
    list(net = counts, model = "poisson", diagonal = "same", weights = W),
    list(net = counts, model = "poisson", diagonal = "seperate"),
    list(net = binary, model = "bernoulli", diagonal = "ignore", weights = W),
    list(net = binary, model = "bernoulli", diagonal = "seperate"),
    list(net = real, model = "gaussian-blocks", diagonal = "ignore"),
    list(net = real, model = "gaussian-blocks", diagonal = "seperate", weights = W),
    list(net = rel2, model = "poisson", diagonal = "same"),
    list(net = withNA, model = "poisson", diagonal = "ignore", na.rm = TRUE, observed = 1 * !is.na(withNA)),
    list(net = two, model = "poisson", diagonal = "ignore", k = list(1:2, 2:3)),
    list(net = Matrix::Matrix(counts, sparse = TRUE), dense = counts, model = "poisson",
         diagonal = "seperate", engine = "sparse"),
    list(net = Matrix::Matrix(binary, sparse = TRUE), dense = binary, model = "bernoulli",
         diagonal = "ignore", engine = "sparse"),
    list(net = Matrix::Matrix(two, sparse = TRUE), dense = two, model = "poisson",
         diagonal = "ignore", engine = "sparse", k = list(1:2, 2:3)))
  for (cs in cases) {
    label <- paste(cs$model, cs$diagonal, cs$engine %||% "dense", if (!is.null(cs$weights)) "weighted")
    fits <- fitBlockmodel(cs$net, k = cs$k %||% 1:4, weights = cs$weights, diagonal = cs$diagonal,
                          model = cs$model, engine = cs$engine %||% "auto", na.rm = isTRUE(cs$na.rm),
                          nstart = 2, seed = 1)
    dense <- cs$dense %||% cs$net
    W1 <- cs$observed %||% cs$weights %||% array(1, dim(dense))
    expected <- vapply(fits$fits, function(f) literalICL(dense, W1, f$partition, cs$model, cs$diagonal), 0)
    expect_equal(fits$krange$ICL, expected, tolerance = 1e-10, label = label)
    expect_identical(fits$model, cs$model, label = label)
  }
})

test_that("the model follows the ties unless named, and a named model must fit them", {
  set.seed(32)
  g <- rep(1:2, 10)
  counts <- matrix(rpois(400, ifelse(outer(g, g, "=="), 3, 0.5)), 20)
  cases <- list(
    list(net = (counts > 0) * 1, model = "bernoulli", why = "the ties are 0 or 1"),
    list(net = counts, model = "poisson", why = "the ties are whole numbers of 0 or more"),
    list(net = ifelse(outer(g, g, "=="), 3, 0.5) + matrix(rnorm(400), 20), model = "gaussian",
         why = "the ties are real values"))
  for (cs in cases) {
    fits <- fitBlockmodel(cs$net, k = 1:3, nstart = 2, seed = 1)
    expect_identical(fits$model, cs$model)
    out <- capture.output(print(fits))
    expect_true(any(grepl(paste0("model = \"auto\": ", cs$why), out, fixed = TRUE)), label = cs$model)
  }
  # Diagonal values the fit leaves out do not decide the model.
  withSelf <- (counts > 0) * 1; diag(withSelf) <- 7
  expect_identical(fitBlockmodel(withSelf, k = 1:2, nstart = 1, seed = 1)$model, "bernoulli")
  expect_identical(fitBlockmodel(withSelf, k = 1:2, nstart = 1, seed = 1, diagonal = "same")$model, "poisson")
  bad <- list(
    list(net = counts - 1, model = "poisson", msg = "model = \"poisson\" needs ties that are whole numbers of 0 or more; the network holds -1"),
    list(net = counts + 0.5, model = "poisson", msg = "needs ties that are whole numbers of 0 or more; the network holds 0.5, "),
    list(net = counts, model = "bernoulli", msg = "model = \"bernoulli\" needs ties that are 0 or 1; the network holds"),
    list(net = counts, model = "logistic", msg = "'model' must be one of \"auto\", \"gaussian\", \"poisson\""),
    list(net = counts, model = NA, msg = "'model' must be one of"))
  for (cs in bad) {
    expect_error(fitBlockmodel(cs$net, k = 1:2, model = cs$model, nstart = 1), cs$msg, fixed = TRUE)
  }
})

test_that("the Poisson model picks the planted k of counts where the one-variance model picks too many", {
  set.seed(33)
  N <- 120; g <- sample(rep(1:3, 40))
  A <- matrix(rpois(N * N, ifelse(outer(g, g, "=="), 0.8, 0.1)), N); diag(A) <- 0
  fits <- fitBlockmodel(A, k = 1:6, seed = 1)
  expect_identical(fits$model, "poisson")
  expect_identical(unname(fits$k), 3L)
  expect_equal(adjustedRandIndex(fits, g), 1)
  # A range under "auto" on counts now searches every k under the Poisson
  # (and the degree-corrected) model, so its fits are no longer the
  # least-squares range's; that one still searches least squares and, by
  # the one-variance ICL, picks too many groups.
  expect_identical(unique(vapply(fits$fits, `[[`, "", "model")), "poisson")
  gauss <- fitBlockmodel(A, k = 1:6, seed = 1, model = "gaussian")
  expect_identical(unique(vapply(gauss$fits, `[[`, "", "model")), "gaussian")
  expect_gt(unname(gauss$k), 3L)
})

test_that("a range on a constant network makes a finite, documented choice that prints and plots", {
  pdf(NULL); on.exit(grDevices::dev.off(), add = TRUE)
  cases <- list(list(v = 0, k = 1:3, model = "bernoulli"), list(v = 3, k = 1:3, model = "poisson"),
                list(v = 0.5, k = 2:4, model = "gaussian"))
  for (cs in cases) {
    fits <- fitBlockmodel(matrix(cs$v, 8, 8), k = cs$k, nstart = 2, seed = 1)
    expect_identical(fits$model, cs$model)
    expect_identical(unname(fits$k), min(cs$k), label = cs$model)
    expect_false(any(is.infinite(fits$krange$ICL)), label = cs$model)
    expect_no_error(capture.output(print(fits)))
    expect_identical(plot(fits), fits)
  }
  # A noiseless blockmodel: the smallest k that fits every cell exactly.
  exact <- kronecker(diag(3), matrix(2.5, 4, 4))
  fits <- fitBlockmodel(exact, k = 1:5, diagonal = "same", nstart = 5, seed = 1)
  expect_identical(unname(fits$k), 3L)
  expect_true(all(is.na(fits$krange$ICL[3:5])))
})

test_that("a choice on the edge of its range says so and suggests a wider one", {
  set.seed(34)
  sim <- plantedPartition(k = 4, sizes = 8, noise = 0.2)
  top <- fitBlockmodel(sim$network, k = 2:3, nstart = 3, seed = 1)
  expect_true(any(grepl("largest k in the range (3)", capture.output(print(top)), fixed = TRUE)))
  low <- fitBlockmodel(sim$network, k = 4:6, nstart = 3, seed = 1)
  expect_identical(unname(low$k), 4L)
  expect_true(any(grepl("smallest k in the range (4)", capture.output(print(low)), fixed = TRUE)))
  inside <- fitBlockmodel(sim$network, k = 1:6, nstart = 3, seed = 1)
  expect_false(any(grepl("the range (", capture.output(print(inside)), fixed = TRUE)))
  B <- plantedPartition(k = c(2, 3), sizes = list(8, 7), twoMode = TRUE, noise = 0.2)
  grid <- fitBlockmodel(B$network, k = list(1:2, 2:4), nstart = 3, seed = 1)
  expect_true(any(grepl("largest k of mode 'rows'", capture.output(print(grid)), fixed = TRUE)))
})

test_that("a range is fitted as a path: neighbours' splits and merges can only improve a fit", {
  set.seed(35)
  sim <- plantedPartition(k = 4, sizes = 10, noise = 0.6)
  fits <- fitBlockmodel(sim$network, k = 2:6, start = "random", nstart = 1, seed = 3)
  for (f in fits$fits) {
    # The reported criterion is that of the partition, and the record adds
    # the path's starts to the search.
    expect_equal(f$criterion, evaluatePartition(sim$network, f$partition)$criterion)
    expect_gt(f$path$starts, 0)
    expect_identical(f$nstart, 1L + length(f$criteria) - 1L)
    expect_identical(f$criterion, min(f$criteria, na.rm = TRUE))
  }
  # With one random start each, some setting gains from its neighbours, and
  # the planted one ends at the planted partition.
  expect_true(any(vapply(fits$fits, function(f) f$path$improved, NA)))
  expect_equal(adjustedRandIndex(fits$fits[[3]], sim$partition), 1)
  expect_true(any(grepl("^Path: ", capture.output(print(fits)))))
  # Split and merge candidates keep every group of every mode filled.
  p <- list(rep(1:3, each = 4), rep(1:2, 5))
  merges <- Vellorin:::mergeCandidates(p, 1L, 3L)
  expect_length(merges, 3L)
  for (q in merges) expect_identical(sort(unique(q[[1]])), 1:2)
  net <- Vellorin:::prepareNetwork(matrix(runif(22^2), 22), modes = c(12, 10))
  splits <- Vellorin:::splitCandidates(p, 2L, c(3L, 2L), net, "ignore")
  expect_length(splits, 2L)
  for (q in splits) { expect_identical(sort(unique(q[[2]])), 1:3); expect_identical(q[[1]], p[[1]]) }
})

test_that("a default run whose starts disagree adds starts, reproducibly; a given nstart is kept", {
  karate <- igraph::make_graph("Zachary")
  # Karate at k = 6: the best basin is reached by under 1 % of single starts.
  fit <- fitBlockmodel(karate, k = 6, seed = 1)
  expect_gt(fit$nstart, 100L)
  expect_lte(fit$nstart, 2000L)
  expect_identical(fit$extraStarts, fit$nstart - 100L)
  expect_true(any(grepl("added while at most one start in five reached the best",
                        capture.output(print(fit)))))
  again <- fitBlockmodel(karate, k = 6, seed = 1, threads = 3)
  same <- setdiff(names(fit), c("timing", "call"))
  expect_identical(again[same], fit[same])
  expect_identical(fitBlockmodel(karate, k = 6, nstart = 10, seed = 1)$nstart, 10L)
  # Agreeing starts run as the default asks.
  easy <- fitBlockmodel(vellorinNetwork("baker"), k = 2, seed = 1)
  expect_identical(easy$nstart, 100L)
  expect_identical(easy$extraStarts, 0L)
})

test_that("a range's settings add one round of starts at most, and fit alike on any number of threads", {
  karate <- igraph::make_graph("Zachary")
  fits <- fitBlockmodel(karate, k = 4:6, seed = 1)
  own <- vapply(fits$fits, function(f) f$nstart - if (is.null(f$path)) 0L else f$path$starts, 0L)
  extra <- vapply(fits$fits, function(f) f$extraStarts, 0L)
  # Karate at k = 6 disagrees (see above): one round of 100, not the budget of 2000.
  expect_identical(extra[3], 100L)
  expect_true(all(own == 100L + extra))
  again <- fitBlockmodel(karate, k = 4:6, seed = 1, threads = 3)
  for (i in seq_along(fits$fits)) {
    same <- setdiff(names(fits$fits[[i]]), c("timing", "call"))
    expect_identical(again$fits[[i]][same], fits$fits[[i]][same], info = i)
  }
  expect_identical(again$krange, fits$krange)
})

test_that("the default starts and their budget follow the network's cells as documented", {
  cases <- data.frame(units = c(20, 140, 300, 316, 500, 1000, 2000, 1e6),
                      starts = c(100, 100, 100, 100, 40, 10, 10, 10),
                      budget = c(2000, 2000, 444, 400, 160, 40, 10, 10),
                      range = c(200, 200, 200, 200, 80, 20, 10, 10))
  for (i in seq_len(nrow(cases))) {
    cells <- cases$units[i]^2
    expect_identical(Vellorin:::defaultStarts(cells), as.integer(cases$starts[i]), info = cases$units[i])
    expect_identical(Vellorin:::startBudget(cells), as.integer(cases$budget[i]), info = cases$units[i])
    expect_identical(Vellorin:::rangeStartBudget(cells), as.integer(cases$range[i]), info = cases$units[i])
  }
  # Relations count as cells: two relations of 300 units are 180000 cells.
  expect_identical(Vellorin:::startBudget(2 * 300^2), 222L)
  # A two-mode network counts its rows by its columns, not its square embedding.
  net <- list(twoMode = TRUE, nUnits = c(1000L, 600L), relNames = "r1")
  expect_identical(Vellorin:::searchCells(net), 6e5)
  expect_identical(Vellorin:::defaultStarts(Vellorin:::searchCells(net)), 16L)
  net$twoMode <- FALSE
  expect_identical(Vellorin:::searchCells(net), 1600^2)
  sim <- plantedPartition(k = c(2, 2), sizes = list(8, 6), twoMode = TRUE)
  expect_identical(fitBlockmodel(sim$network, k = c(2, 2), seed = 1)$nstart >= 100L, TRUE)
})

test_that("a range searches every k under its model and chooses the model of counts from both searches", {
  set.seed(33)
  N <- 120; g <- sample(rep(1:3, 40))
  A <- matrix(rpois(N * N, ifelse(outer(g, g, "=="), 0.8, 0.1)), N); diag(A) <- 0
  fits <- fitBlockmodel(A, k = 1:5, model = "poisson", seed = 1)
  expect_identical(vapply(fits$fits, `[[`, "", "model"), rep("poisson", 5))
  expect_identical(unname(fits$k), 3L)
  one <- fitBlockmodel(A, k = 3, model = "poisson", seed = 1)
  expect_identical(fits$partition, one$partition)
  expect_identical(fits$criterion, one$criterion)
  # Degree-heterogeneous counts (Pareto propensities): auto takes the
  # degree-corrected search, the same on any number of threads.
  set.seed(5)
  N <- 200; h <- sample(rep(1:3, length.out = N))
  theta <- 1 / runif(N)^(1 / 2.5); theta <- theta / mean(theta)
  B <- matrix(0.03, 3, 3); diag(B) <- 0.25
  D <- matrix(rpois(N * N, outer(theta, theta) * B[h, h]), N); diag(D) <- 0
  auto <- fitBlockmodel(D, k = 1:5, seed = 1, threads = 1)
  expect_identical(auto$model, "degree-corrected")
  expect_identical(unname(auto$k), 3L)
  expect_equal(adjustedRandIndex(auto, h), 1)
  expect_true(any(grepl("searched under a Poisson block model and under a degree-corrected", capture.output(print(auto)))))
  again <- fitBlockmodel(D, k = 3, model = "degree-corrected", start = auto$partition)
  expect_identical(again$partition, auto$partition)
  expect_identical(again$criterion, auto$criterion)
  three <- fitBlockmodel(D, k = 1:5, seed = 1, threads = 3)
  expect_identical(three$krange, auto$krange)
  expect_identical(three$modelICL, auto$modelICL)
  expect_identical(three$partition, auto$partition)
  # glance() of a fit searched under a count model has no Gaussian likelihood.
  expect_true(is.na(glance(auto)$logLik))
  expect_identical(glance(auto)$nobs, nobs(auto))
})
