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
literalModelDeviance <- function(A, W, groups, model, diagonal = "ignore") {
  A <- array(A, c(dim(A)[1:2], if (length(dim(A)) == 3L) dim(A)[3] else 1L))
  W <- array(W, dim(A))
  twoMode <- is.list(groups)
  rg <- if (twoMode) groups[[1]] else groups
  cg <- if (twoMode) groups[[2]] else groups
  cellDev <- function(x, th) {
    if (model == "poisson") ifelse(x == 0, 2 * th, 2 * (x * log(x / th) - x + th))
    else -2 * ifelse(x == 1, log(th), log(1 - th))
  }
  total <- 0
  for (l in seq_len(dim(A)[3])) {
    blocks <- list()
    for (a in seq_len(max(rg))) for (b in seq_len(max(cg))) {
      cells <- as.matrix(expand.grid(which(rg == a), which(cg == b)))
      if (!twoMode && diagonal != "same") cells <- cells[cells[, 1] != cells[, 2], , drop = FALSE]
      blocks <- c(blocks, list(cells))
    }
    if (!twoMode && diagonal == "seperate") {
      for (a in seq_len(max(rg))) blocks <- c(blocks, list(cbind(which(rg == a), which(rg == a))))
    }
    for (cells in blocks) {
      w <- W[cbind(cells, l)]; x <- A[cbind(cells, l)]
      keep <- w > 0 & !is.na(x)
      if (!any(keep)) next
      total <- total + sum(w[keep] * cellDev(x[keep], sum(w[keep] * x[keep]) / sum(w[keep])))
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
    list(net = (two > 1) * 1, model = "bernoulli", k = c(2, 2))
  )
  for (cs in cases) {
    fit <- fitBlockmodel(cs$net, k = cs$k %||% 3, weights = cs$weights, diagonal = cs$diagonal %||% "ignore",
                         model = cs$model, na.rm = isTRUE(cs$na.rm), nstart = 5, seed = 1, progress = FALSE)
    label <- paste(cs$model, cs$diagonal, if (is.list(fit$partition)) "two-mode")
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
  expect_output(print(fitBlockmodel(x, k = 3, nstart = 2, seed = 2, progress = FALSE, model = "poisson")),
                "Model: poisson \\(criterion: the Poisson deviance")
})

test_that("a model that does not suit the values, the bounds or the engine is refused", {
  counts <- matrix(rpois(100, 2), 10)
  cases <- list(
    list(net = counts - 1, model = "poisson",
         msg = "model = \"poisson\" needs ties that are whole numbers of 0 or more; the network holds -1"),
    list(net = counts + 0.5, model = "poisson", msg = "the network holds [0-9]+\\.5, "),
    list(net = counts, model = "bernoulli", msg = "model = \"bernoulli\" needs ties that are 0 or 1; the network holds"),
    list(net = counts, model = "poisson", bounds = blockBounds(lower = -1, upper = 5),
         msg = "'bounds' under model = \"poisson\" must lie at 0 or above \\(a block's rate\\); they hold -1"),
    list(net = (counts > 1) * 1, model = "bernoulli", bounds = blockBounds(lower = 0, upper = 2),
         msg = "'bounds' under model = \"bernoulli\" must lie from 0 to 1"),
    list(net = Matrix::Matrix(counts, sparse = TRUE), model = "poisson", engine = "sparse",
         msg = "model = \"poisson\" is not yet supported by the sparse engine; use engine = \"dense\""),
    list(net = counts, model = "gaussian-blocks", msg = "model = \"gaussian-blocks\" is not yet supported for one 'k'")
  )
  for (cs in cases) {
    expect_error(fitBlockmodel(cs$net, k = 2, model = cs$model, bounds = cs$bounds, nstart = 1,
                               engine = cs$engine %||% "auto", progress = FALSE), cs$msg)
  }
})
