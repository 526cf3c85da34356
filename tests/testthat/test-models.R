# A one-k fit searched under its block model (model = "poisson" or
# "bernoulli"): its criterion is the model's deviance of its partition,
# written out here cell by cell; a default fit stays the least-squares fit;
# the model is recorded and printed; values, bounds and engines that do not
# suit the model are refused.

# The deviance of a partition: per relation and block (row group x column
# group; off the diagonal unless "same"; the self-ties of each group a block
# under "seperate") the weighted mean of the cells of positive weight, then
# twice the weighted log-likelihood ratio of those cells to the saturated
# model. groups: a vector, or for two modes a list (rows, columns).
# Degree-corrected: a cell's expected value is the strength of its row unit
# (the sum of w x over its row's counted cells) times that of its column
# unit times the block's rate sum(w x) / sum(w strength strength).
literalModelDeviance <- function(A, W, groups, model, diagonal = "ignore") {
  A <- array(A, c(dim(A)[1:2], if (length(dim(A)) == 3L) dim(A)[3] else 1L))
  W <- array(W, dim(A))
  twoMode <- is.list(groups)
  rg <- if (twoMode) groups[[1]] else groups
  cg <- if (twoMode) groups[[2]] else groups
  E <- array(1, dim(A))
  if (model == "degree-corrected") {
    for (l in seq_len(dim(A)[3])) {
      X <- A[, , l] * W[, , l]; X[is.na(X)] <- 0
      if (!twoMode && diagonal == "ignore") diag(X) <- 0
      E[, , l] <- outer(rowSums(X), colSums(X))
    }
  }
  cellDev <- function(x, mu) {
    if (model != "bernoulli") ifelse(x == 0, 2 * mu, 2 * (x * log(x / mu) - x + mu))
    else -2 * ifelse(x == 1, log(mu), log(1 - mu))
  }
  total <- 0
  for (l in seq_len(dim(A)[3])) {
    blocks <- literalBlockCells(rg, cg, twoMode, diagonal)
    for (cells in blocks) {
      w <- W[cbind(cells, l)]; x <- A[cbind(cells, l)]; e <- E[cbind(cells, l)]
      keep <- w > 0 & !is.na(x)
      if (!any(keep)) next
      rate <- sum(w[keep] * x[keep]) / sum(w[keep] * e[keep])
      total <- total + sum(w[keep] * cellDev(x[keep], rate * e[keep]))
    }
  }
  total
}

test_that("a fit under a block model has the model's deviance as its criterion, on every layout", {
  set.seed(41)
  N <- 24; g <- rep(1:3, 8)
  counts <- matrix(rpois(N * N, ifelse(outer(g, g, "=="), 3, 0.4)), N)
  binary <- (counts > 0) * 1
  W <- matrix(runif(N * N, 0.5, 2), N)
  withNA <- counts; withNA[sample(N * N, 40)] <- NA
  rel2 <- array(c(counts, rpois(N * N, 1)), c(N, N, 2))
  two <- matrix(rpois(15 * 10, rep(c(0.5, 3), each = 15 * 5)), 15, 10)
  cases <- list(
    list(net = counts, model = "poisson", diagonal = "ignore"),
    list(net = counts, model = "poisson", diagonal = "same", weights = W),
    list(net = rel2, model = "poisson", diagonal = "seperate"),
    list(net = withNA, model = "poisson", diagonal = "ignore", na.rm = TRUE),
    list(net = two, model = "poisson", k = c(2, 2)),
    list(net = binary, model = "bernoulli", diagonal = "seperate", weights = W),
    list(net = (withNA > 0) * 1, model = "bernoulli", diagonal = "same", na.rm = TRUE),
    list(net = (two > 1) * 1, model = "bernoulli", k = c(2, 2)),
    list(net = counts, model = "degree-corrected", diagonal = "ignore"),
    list(net = rel2, model = "degree-corrected", diagonal = "same", weights = array(W, c(N, N, 2))),
    list(net = withNA, model = "degree-corrected", diagonal = "seperate", na.rm = TRUE),
    list(net = two, model = "degree-corrected", k = c(2, 2)),
    list(net = Matrix::Matrix(counts, sparse = TRUE), dense = counts, model = "poisson", engine = "sparse"),
    list(net = Matrix::Matrix(binary, sparse = TRUE), dense = binary, model = "bernoulli", engine = "sparse",
         diagonal = "same")
  )
  for (cs in cases) {
    fit <- fitBlockmodel(cs$net, k = cs$k %||% 3, weights = cs$weights, diagonal = cs$diagonal %||% "ignore",
                         model = cs$model, na.rm = isTRUE(cs$na.rm), nstart = 5, seed = 1, progress = FALSE,
                         engine = cs$engine %||% "dense")
    label <- paste(cs$model, cs$diagonal, if (is.list(fit$partition)) "two-mode", cs$engine)
    expect_identical(fit$engine, cs$engine %||% "dense", label = label)
    cs$net <- cs$dense %||% cs$net
    expect_identical(fit$model, cs$model, label = label)
    expect_equal(fit$criterion,
                 literalModelDeviance(cs$net, cs$weights %||% 1, fit$partition, cs$model, cs$diagonal %||% "ignore"),
                 tolerance = 1e-10, label = label)
    # One group per mode is the base of the explained share.
    ones <- if (is.list(fit$partition)) lapply(fit$partition, function(p) rep(1L, length(p))) else rep(1L, N)
    expect_equal(fit$totalCriterion,
                 literalModelDeviance(cs$net, cs$weights %||% 1, ones, cs$model, cs$diagonal %||% "ignore"),
                 tolerance = 1e-10, label = label)
  }
})

test_that("a Poisson fit is the same on 1 and 3 threads and at least as likely as the least-squares fit", {
  set.seed(42)
  N <- 40; g <- rep(1:4, 10)
  rates <- matrix(c(6, 0.2, 1, 2, 0.5, 4, 0.1, 1, 2, 1, 5, 0.3, 0.1, 3, 1, 4), 4)
  x <- matrix(rpois(N * N, rates[cbind(rep(g, N), rep(g, each = N))]), N)
  fits <- lapply(c(1L, 3L), function(t) fitBlockmodel(x, k = 4, model = "poisson", nstart = 8, seed = 3,
                                                       threads = t, progress = FALSE))
  strip <- function(f) f[setdiff(names(f), c("timing", "call"))]
  expect_identical(strip(fits[[1]]), strip(fits[[2]]))
  ls <- fitBlockmodel(x, k = 4, nstart = 8, seed = 3, progress = FALSE)
  expect_lte(fits[[1]]$criterion, literalModelDeviance(x, 1, ls$partition, "poisson") * (1 + 1e-12))
})

test_that("one k without a model, or with \"auto\", is the least-squares fit of \"gaussian\"", {
  set.seed(43)
  x <- matrix(rpois(30 * 30, 2), 30)
  plain <- fitBlockmodel(x, k = 3, nstart = 4, seed = 2, progress = FALSE)
  named <- fitBlockmodel(x, k = 3, nstart = 4, seed = 2, progress = FALSE, model = "gaussian")
  strip <- function(f) f[setdiff(names(f), c("timing", "call"))]
  expect_identical(strip(plain), strip(named))
  expect_identical(plain$model, "gaussian")
  expect_identical(plain$criterion,
                   critFunction(array(x, c(30, 30, 1)), plain$partition - 1L, array(1, c(30, 30, 1)), 3L, 30L,
                                "ignore", "none", NULL, NULL, NULL, NULL))
  expect_output(print(plain), "Model: gaussian \\(criterion: the weighted sum of squares")
  pois <- fitBlockmodel(x, k = 3, nstart = 2, seed = 2, progress = FALSE, model = "poisson")
  expect_identical(deviance(pois), pois$criterion)
  expect_error(logLik(pois), "logLik\\(\\) of a fit under model = \"poisson\" is not yet available")
  expect_output(print(fitBlockmodel(x, k = 3, nstart = 2, seed = 2, progress = FALSE, model = "poisson")),
                "Model: poisson \\(criterion: the Poisson deviance")
})

test_that("a model that does not suit the values, the bounds or the engine is refused", {
  counts <- matrix(rpois(100, 2), 10)
  isolated <- counts; isolated[3, ] <- 0; isolated[, 3] <- 0
  dimnames(isolated) <- list(paste0("u", 1:10), paste0("u", 1:10))
  cases <- list(
    list(net = counts - 1, model = "poisson",
         msg = "model = \"poisson\" needs ties that are whole numbers of 0 or more; the network holds -1"),
    list(net = counts + 0.5, model = "poisson", msg = "the network holds [0-9]+\\.5, "),
    list(net = counts, model = "bernoulli", msg = "model = \"bernoulli\" needs ties that are 0 or 1; the network holds"),
    list(net = counts, model = "poisson", bounds = blockBounds(lower = -1, upper = 5),
         msg = "'bounds' under model = \"poisson\" must lie at 0 or above \\(a block's rate\\); they hold -1"),
    list(net = (counts > 1) * 1, model = "bernoulli", bounds = blockBounds(lower = 0, upper = 2),
         msg = "'bounds' under model = \"bernoulli\" must lie from 0 to 1"),
    list(net = Matrix::Matrix(counts, sparse = TRUE), model = "degree-corrected", engine = "sparse",
         msg = "model = \"degree-corrected\" is not yet supported by the sparse engine; use engine = \"dense\""),
    list(net = counts, model = "degree-corrected", bounds = blockBounds(lower = 0, upper = 5),
         msg = "model = \"degree-corrected\" does not yet support 'bounds'"),
    list(net = isolated, model = "degree-corrected",
         msg = "model = \"degree-corrected\" needs at least one tie of every unit; 1 unit has none \\(u3\\); drop them or use model = \"poisson\""),
    list(net = counts, model = "gaussian-blocks", msg = "model = \"gaussian-blocks\" is not yet supported for one 'k'")
  )
  for (cs in cases) {
    expect_error(fitBlockmodel(cs$net, k = cs$k %||% 2, model = cs$model, bounds = cs$bounds, nstart = 1,
                               engine = cs$engine %||% "auto", progress = FALSE), cs$msg)
  }
})

test_that("a fit's model is the searched one for one k and the one that chose k for a range", {
  set.seed(44)
  N <- 30; g <- rep(1:3, 10)
  x <- matrix(rpois(N * N, ifelse(outer(g, g, "=="), 3, 0.3) * outer(1 + (1:N %% 3), 1 + (1:N %% 3))), N)
  one <- fitBlockmodel(x, k = 3, model = "degree-corrected", nstart = 3, seed = 1, progress = FALSE)
  expect_identical(one$model, "degree-corrected")
  expect_equal(one$criterion, literalModelDeviance(x, 1, one$partition, "degree-corrected"))
  # A range under the same word searches every k under it (it fitted least
  # squares before ranges searched their model) and chooses k by its ICL.
  range <- fitBlockmodel(x, k = 2:3, model = "degree-corrected", nstart = 3, seed = 1, progress = FALSE)
  expect_identical(range$model, "degree-corrected")
  expect_identical(unique(vapply(range$fits, `[[`, "", "model")), "degree-corrected")
  expect_equal(range$criterion, literalModelDeviance(x, 1, range$partition, "degree-corrected"))
  expect_identical(range$criterion, range$fits[[which(range$krange$chosen)]]$criterion)
})
