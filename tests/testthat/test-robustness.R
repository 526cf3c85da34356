# Plausible bad input gets an error naming the argument (no warning first),
# and a call that would not fit into memory is refused before it allocates.

baker <- vellorinNetwork("baker")
groups <- ifelse(colnames(baker) %in% c("CW", "SCW", "SSR", "SW"), 1, 2)

test_that("count arguments and bounds are checked as numbers, naming the argument, without a warning", {
  bm <- function(...) fitBlockmodel(baker, ..., progress = FALSE)
  start3 <- c(1, 2, rep(1, 18)); start3[3] <- Inf
  cases <- list(
    list(call = quote(bm(k = 2, nstart = 1e308)), msg = "'nstart' must be a whole number, 0 or more; got 1e+308 (2^31 or more)"),
    list(call = quote(bm(k = 2, nstart = Inf)), msg = "'nstart' must be a whole number, 0 or more; got Inf (not finite)"),
    list(call = quote(bm(k = 2, nstart = NaN)), msg = "'nstart' must be a whole number, 0 or more; got NaN (missing)"),
    list(call = quote(bm(k = 2, nstart = 1:2)), msg = "'nstart' must be one whole number"),
    list(call = quote(bm(k = 2^31)), msg = "'k' must be a whole number of groups of at least 1; got 2147483648 (2^31 or more)"),
    list(call = quote(bm(k = Inf)), msg = "'k' must be a whole number of groups of at least 1; got Inf (not finite)"),
    list(call = quote(bm(k = 2^31, bounds = blockBounds(lower = 1))), msg = "'k' must be a whole number of groups of at least 1; got 2147483648"),
    list(call = quote(bm(k = 2, start = start3)), msg = "'start': groups must be whole numbers from 1, without NA; got Inf (not finite)"),
    list(call = quote(bm(k = 2, start = c(2^31, rep(1:2, 10)[-1]))), msg = "got 2147483648 (2^31 or more)"),
    list(call = quote(bm(k = 2, seed = Inf)), msg = "'seed' must be NULL or one finite number"),
    list(call = quote(bm(k = 2, seed = 2^31)), msg = "'seed' must be NULL or one finite number"),
    list(call = quote(evaluatePartition(matrix(1:9, 3), c(1, 1, 2), k = 1e10)), msg = "'k' must be a whole number of groups of at least 1; got 1e+10 (2^31 or more)"),
    list(call = quote(evaluatePartition(baker, c(groups[-1], NaN))), msg = "'partition': groups must be whole numbers from 1, without NA; got NaN"),
    list(call = quote(evaluatePartition(baker, groups, k = -Inf)), msg = "got -Inf (not finite)"),
    list(call = quote(fitBlockmodel(data.frame(from = c("a", "b"), to = c("b", "a"), relation = c(1, Inf)), k = 1, nstart = 1)),
         msg = "the 'relation' column of an edge list must hold relation names or whole numbers; got Inf (not finite)"),
    list(call = quote(fitBlockmodel(data.frame(from = "a", to = "b", relation = 2^31), k = 1, nstart = 1)),
         msg = "got 2147483648 (2^31 or more)"),
    list(call = quote(bm(k = 2, bounds = list(foo = 1))), msg = "'bounds' has the unknown field 'foo'; its fields are lower, upper, type, diagLower, diagUpper"),
    list(call = quote(bm(k = 2, bounds = list(1))), msg = "'bounds' has an unnamed field"),
    list(call = quote(bm(k = 2, bounds = blockBounds(lower = 2, upper = 1))),
         msg = "bounds: the lower bound 2 is above the upper bound 1 for block 1 x 1 of relation '1'"),
    list(call = quote(bm(k = 2, bounds = blockBounds(lower = matrix(c(0, 0, 5, 0), 2), upper = 3, type = "outside"))),
         msg = "bounds: the lower bound 5 is above the upper bound 3 for block 1 x 2 of relation '1'"),
    list(call = quote(bm(k = 2, diagonal = "seperate", bounds = blockBounds(diagLower = c(0, 4), diagUpper = 3))),
         msg = "bounds: the diagLower bound 4 is above the diagUpper bound 3 for the self-ties of group 2 in relation '1'"),
    list(call = quote(fitBlockmodel(matrix(1, 3, 4), k = c(2, 2), nstart = 1,
                                    bounds = blockBounds(lower = matrix(c(0, 9, 0, 0), 2), upper = 1))),
         msg = "for block 2 x 1 of relation '1'")
  )
  for (cs in cases) {
    expect_error(expect_no_warning(eval(cs$call)), cs$msg, fixed = TRUE, info = deparse(cs$call))
  }
})

test_that("a named partition is matched to the units by name; wrong names are errors", {
  ref <- evaluatePartition(baker, groups)
  shuffled <- stats::setNames(groups, colnames(baker))[c(20:1)]
  expect_identical(evaluatePartition(baker, shuffled)$partition, ref$partition)
  fit <- fitBlockmodel(baker, k = 2, start = shuffled, progress = FALSE)
  expect_identical(fit$criterion, fitBlockmodel(baker, k = 2, start = groups, progress = FALSE)$criterion)
  # A fit's own partition (named) and an unnamed one read by position.
  expect_identical(evaluatePartition(baker, ref)$criterion, ref$criterion)
  expect_identical(evaluatePartition(baker, unname(groups))$criterion, ref$criterion)
  wrong <- stats::setNames(groups, colnames(baker)); names(wrong)[3] <- "nobody"
  twice <- stats::setNames(groups, colnames(baker)); names(twice)[3] <- names(twice)[4]
  part <- stats::setNames(groups, colnames(baker)); names(part)[3] <- ""
  cases <- list(
    list(p = wrong, msg = "'partition' names unit 'nobody', which is not in the network"),
    list(p = twice, msg = paste0("'partition' names unit '", names(twice)[4], "' twice")),
    list(p = part, msg = "'partition' names some units but not all"),
    list(p = stats::setNames(groups, colnames(baker))[-5],
         msg = paste0("'partition' gives no group to unit '", colnames(baker)[5], "'")))
  for (cs in cases) expect_error(evaluatePartition(baker, cs$p), cs$msg, fixed = TRUE)
  # Two modes: each mode's vector is matched to that mode's units.
  B <- matrix(c(5, 5, 0, 0, 0, 0, 5, 5, 1, 2, 3, 4), 3, dimnames = list(c("a", "b", "c"), c("w", "x", "y", "z")))
  byName <- evaluatePartition(B, list(c(c = 2, a = 1, b = 1), c(z = 2, y = 2, x = 1, w = 1)))
  expect_identical(byName$partition, evaluatePartition(B, list(c(1, 1, 2), c(1, 1, 2, 2)))$partition)
  expect_error(evaluatePartition(B, list(c(a = 1, b = 1, x = 2), c(1, 1, 2, 2))),
               "'partition' for mode 1 names unit 'x'", fixed = TRUE)
})

test_that("a call that needs more memory than is available is refused before it allocates", {
  old <- options(Vellorin.memoryLimit = 1e4)
  on.exit(options(old))
  expect_error(fitBlockmodel(baker, k = 2, nstart = 2, progress = FALSE),
               "fitBlockmodel() would need about 12.5 kB for this network (network array 3.12 kB, weights array 3.12 kB, optimisation working arrays 6.25 kB, starting partitions 16 bytes) but 9.77 kB are available",
               fixed = TRUE)
  options(Vellorin.memoryLimit = 1e3)
  expect_error(evaluatePartition(baker, groups), "evaluatePartition() would need about 6.25 kB", fixed = TRUE)
  expect_error(fitBlockmodel(matrix(1, 10, 20), k = 2, nstart = 1), "two-mode embedding 14.1 kB", fixed = TRUE)
  expect_error(fitBlockmodel(baker, k = 2, nstart = 1), "To reduce it: fit fewer units or relations", fixed = TRUE)
  # A named double array is used as it is: no network copy in the estimate.
  named <- array(as.double(baker), c(20, 20, 1), c(dimnames(baker), list("r")))
  expect_error(fitBlockmodel(named, k = 2, nstart = 1), "(weights array 3.12 kB, optimisation", fixed = TRUE)
  options(Vellorin.memoryLimit = 1e6)
  expect_s3_class(fitBlockmodel(baker, k = 2, nstart = 2, progress = FALSE), "vellorin")
  options(Vellorin.memoryLimit = "lots")
  expect_error(fitBlockmodel(baker, k = 2, nstart = 2), "option 'Vellorin.memoryLimit' must be")
})

test_that("the network and its weights reach the native routines without copies of their own", {
  skip_if_not(capabilities("profmem"))
  A <- array(as.double(baker), c(20, 20, 1), c(dimnames(baker), list("r")))
  W <- A * 0 + 1
  tracemem(A); tracemem(W)
  on.exit({ untracemem(A); untracemem(W) })
  expect_silent(fit <- fitBlockmodel(A, k = 2, weights = W, nstart = 1, seed = 1, progress = FALSE))
  expect_identical(fit$network, A)
})

test_that("left-out cells count in the memory estimate", {
  old <- options(Vellorin.memoryLimit = 1.2e4)
  on.exit(options(old))
  X <- array(as.double(baker), c(20, 20, 1), c(dimnames(baker), list("r")))
  X[1, 2, 1] <- NA
  expect_error(fitBlockmodel(X, k = 2, nstart = 1, na.rm = TRUE), "missing cells 10.2 kB", fixed = TRUE)
  options(Vellorin.memoryLimit = 1e6)
  expect_s3_class(fitBlockmodel(X, k = 2, nstart = 1, na.rm = TRUE, progress = FALSE), "vellorin")
})
