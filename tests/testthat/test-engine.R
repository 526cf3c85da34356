# The engine is chosen once, by one rule, for fits and evaluations alike;
# the settings of a call are checked once, up front.

test_that("a fit and an evaluation of its partition take the same engine and give the same criterion", {
  sp <- plantedSparse(n = 1200, k = 3, degree = 6, seed = 4)$network
  withNA <- sp
  withNA@x[seq(1, length(withNA@x), by = 40)] <- NA
  small <- as.matrix(sp[1:60, 1:60])
  small[c(5, 70, 300)] <- NA
  cases <- list(
    list(what = "a dense matrix", net = as.matrix(sp[1:80, 1:80]), naRm = FALSE, engine = "auto",
         class = "vellorin_dense", name = "dense"),
    list(what = "a matrix with missing cells", net = small, naRm = TRUE, engine = "auto",
         class = "vellorin_masked", name = "dense"),
    list(what = "a large sparse matrix", net = sp, naRm = FALSE, engine = "auto",
         class = "vellorin_sparse", name = "sparse"),
    # Scored by the sparse engine but fitted by the dense one before.
    list(what = "a sparse matrix with NA ties, engine = \"auto\"", net = withNA, naRm = TRUE,
         engine = "auto", class = "vellorin_masked", name = "dense"),
    list(what = "a sparse matrix with NA ties, engine = \"sparse\"", net = withNA, naRm = TRUE,
         engine = "sparse", class = "vellorin_sparse", name = "sparse"))
  for (cs in cases) {
    net <- Vellorin:::networkFor(cs$net, naRm = cs$naRm, engine = cs$engine)
    expect_identical(class(net)[1], cs$class, label = cs$what)
    fit <- fitBlockmodel(cs$net, k = 3, nstart = 2, seed = 1, na.rm = cs$naRm, engine = cs$engine,
                         progress = FALSE)
    ev <- evaluatePartition(cs$net, fit, na.rm = cs$naRm, engine = cs$engine)
    expect_identical(c(fit$engine, ev$engine), rep(cs$name, 2), label = cs$what)
    expect_identical(ev$criterion, fit$criterion, label = cs$what)
    expect_identical(ev$blockMeans, fit$blockMeans, label = cs$what)
    expect_identical(partitionCriterion(cs$net, fit, na.rm = cs$naRm, engine = cs$engine), fit$criterion,
                     label = cs$what)
    expect_identical(partitionMeans(cs$net, fit, na.rm = cs$naRm, engine = cs$engine), fit$blockMeans,
                     label = cs$what)
  }
})

test_that("bad option words are refused up front, naming the argument", {
  # The network is not read yet: a network that is no network does not get
  # in first.
  cases <- list(list(args = list(diagonal = "diag"), error = "'diagonal' must be one of"),
                list(args = list(model = "normalish"), error = "'model' must be one of"),
                list(args = list(bounds = list(lowr = 1)), error = "'bounds' has the unknown field 'lowr'"),
                list(args = list(bounds = 3), error = "'bounds' must be NULL or made by blockBounds()"),
                list(args = list(bounds = list(type = "between")), error = "'type' must be one of"))
  for (cs in cases) {
    expect_error(do.call(fitBlockmodel, c(list(network = "no network", k = 2), cs$args)), cs$error,
                 fixed = TRUE, label = names(cs$args))
    if (is.null(cs$args$model)) {
      expect_error(do.call(evaluatePartition, c(list(network = "no network", partition = 1:2), cs$args)),
                   cs$error, fixed = TRUE, label = names(cs$args))
    }
  }
})

test_that("the settings of a call hold the user's word, the native diagonal and the bounds of each k", {
  settings <- Vellorin:::callSettings("separate", blockBounds(lower = 1, diagUpper = 5), "binary")
  expect_identical(settings[c("diagonalWord", "diagonal", "model")],
                   list(diagonalWord = "separate", diagonal = "seperate", model = "bernoulli"))
  one <- Vellorin:::networkFor(matrix(runif(36), 6))
  s <- Vellorin:::settingsFor(settings, one, 2)
  expect_identical(s$nativeDiag, "seperate")
  expect_identical(dim(s$bd$lower), c(2L, 2L, 1L))
  expect_identical(s$bd$diagUpper, matrix(5, 2, 1))
  # A two-mode network holds no self-tie: the native diagonal is "same",
  # with no self-tie bounds, and the bounds sit in the rows x columns blocks.
  two <- Vellorin:::networkFor(matrix(runif(24), 4, 6))
  s <- Vellorin:::settingsFor(settings, two, c(2, 3))
  expect_identical(s$nativeDiag, "same")
  expect_null(s$bd$diagUpper)
  expect_identical(s$bd$lower[, , 1], rbind(cbind(matrix(NA_real_, 2, 2), matrix(1, 2, 3)),
                                            matrix(NA_real_, 3, 5)))
})

test_that("the sparse engine finds the missing cells of a relation among relations without any", {
  # The NA ties of each relation were stacked with a 1 x 3 row for a
  # relation without one.
  a <- plantedSparse(n = 300, k = 2, degree = 6, seed = 1)$network
  b <- a
  a@x[1:5] <- NA
  fit <- fitBlockmodel(list(a, b), k = 2, na.rm = TRUE, engine = "sparse", nstart = 2, seed = 1,
                       progress = FALSE)
  expect_identical(fit$nMissing, 5L)
  dense <- evaluatePartition(lapply(list(a, b), as.matrix), fit, na.rm = TRUE)
  expect_equal(fit$blockCells, dense$blockCells)
  expect_equal(fit$criterion, dense$criterion, tolerance = 1e-10)
})
