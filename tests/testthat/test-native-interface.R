test_that("exactly the three routines are registered, in order, without dynamic lookup", {
  routines <- getDLLRegisteredRoutines("Vellorin")
  calls <- routines$.Call
  expect_identical(names(calls),
                   c("_Vellorin_meanByBlocks", "_Vellorin_tarvex", "_Vellorin_critFunction"))
  expect_identical(unname(vapply(calls, function(r) r$numParameters, 0)), c(10, 11, 11))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["Vellorin"]][["dynamicLookup"]])
  expect_error(.Call("meanByBlocks", PACKAGE = "Vellorin"))
})

test_that("bad arguments are reported with the conversion's exact message and class", {
  M <- as_cube(1:4)
  nc <- "Rcpp::not_compatible"
  cases <- list(
    list(quote(call_crit(M = matrix(1:4, 2))), "Rcpp::exception",
         "Error converting object to arma::Cube<T>:\nInput array must have exactly 3 dimensions.\n"),
    list(quote(call_crit(M = as.double(1:8), weights = array(1, c(2, 2, 2)))), nc,
         "Not compatible with requested type: [type=NULL; target=integer]."),
    list(quote(call_crit(M = array(letters[1:8], c(2, 2, 2)), weights = 1)), nc,
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(call_crit(M = list(1, 2), weights = 1)), nc,
         "Not compatible with requested type: [type=list; target=double]."),
    list(quote(call_crit(weights = NULL)), nc,
         "Not compatible with requested type: [type=NULL; target=double]."),
    list(quote(call_crit(weights = array(1, c(2, 2, 1, 1)))), "Rcpp::exception",
         "Error converting object to arma::Cube<T>:\nInput array must have exactly 3 dimensions.\n"),
    list(quote(call_crit(clu = NULL)), nc,
         "Not compatible with requested type: [type=NULL; target=integer]."),
    list(quote(call_crit(clu = "a")), nc,
         "Not compatible with requested type: [type=character; target=integer]."),
    list(quote(call_tarvex(nClustersInModes = list(1))), nc,
         "Not compatible with requested type: [type=list; target=integer]."),
    list(quote(call_crit(nClusters = c(1, 2))), nc, "Expecting a single value: [extent=2]."),
    list(quote(call_crit(nClusters = NULL)), nc, "Expecting a single value: [extent=0]."),
    list(quote(call_crit(nClusters = "1")), nc,
         "Not compatible with requested type: [type=character; target=integer]."),
    list(quote(call_crit(diagonal = c("same", "same"))), nc,
         "Expecting a single string value: [type=character; extent=2]."),
    list(quote(call_crit(diagonal = 1)), nc,
         "Expecting a single string value: [type=double; extent=1]."),
    list(quote(call_means(borderType = NULL)), nc,
         "Expecting a single string value: [type=NULL; extent=0]."),
    # Two bad arguments: the first in argument order is reported.
    list(quote(call_crit(M = matrix(1:4, 2), clu = NULL)), "Rcpp::exception",
         "Error converting object to arma::Cube<T>:\nInput array must have exactly 3 dimensions.\n"),
    list(quote(call_tarvex(clu = NULL, nUnitsInModes = "x")), nc,
         "Not compatible with requested type: [type=NULL; target=integer]."),
    # A present bound matrix without two dimensions.
    list(quote(call_crit(diagonal = "seperate", borderType = "inside",
                         bml = array(0, c(1, 1, 1)), bmu = array(9, c(1, 1, 1)),
                         bsl = matrix(0), bsu = 1)), "Rcpp::not_a_matrix", "Not a matrix.")
  )
  for (case in cases) {
    expect_native_error(eval(case[[1]]), case[[3]], case[[2]])
  }
})

test_that("an error from an operation reaches R as an Rcpp condition", {
  cond <- native_condition(call_crit(diagonal = "separate"))
  expect_identical(class(cond), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(cond),
                   "Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n")
  expect_null(cond$cppstack)
  expect_identical(names(cond), c("message", "call", "cppstack"))
  out_of_range <- native_condition(call_crit(clu = c(0L, 3L)))
  expect_identical(class(out_of_range)[1], "std::out_of_range")
  expect_identical(conditionMessage(out_of_range), "Cube::operator(): index out of bounds")
})

test_that("arguments are converted as R coerces them", {
  x <- c(1, 3, 2, 4, 0, 5, 7, 1, 2)
  M <- as_cube(x)
  reference <- call_crit(M = M, clu = c(0L, 1L, 1L), nClusters = 2L)
  same_values <- list(
    call_crit(M = array(as.integer(x), c(3, 3, 1)), clu = c(0L, 1L, 1L), nClusters = 2L),
    call_crit(M = M, clu = c(0, 1.7, 1), nClusters = 2.9),
    call_crit(M = M, clu = c(FALSE, TRUE, TRUE), nClusters = 2L),
    call_crit(M = M, clu = factor(c("a", "b", "b")), nClusters = 3L) # codes 1, 2, 2
  )
  expect_identical(same_values[[1]], reference)
  expect_identical(same_values[[2]], reference)
  expect_identical(same_values[[3]], reference)
  expect_identical(same_values[[4]], call_crit(M = M, clu = c(1L, 2L, 2L), nClusters = 3L))
  logical_net <- array(c(TRUE, FALSE, TRUE, TRUE), c(2, 2, 1))
  expect_identical(call_means(M = logical_net, clu = c(0L, 1L), nClusters = 2L),
                   call_means(M = logical_net + 0, clu = c(0L, 1L), nClusters = 2L))
})

test_that("critFunction returns one bare number", {
  value <- call_crit()
  expect_identical(typeof(value), "double")
  expect_length(value, 1)
  expect_null(attributes(value))
})

test_that("arrays too large to index are refused before any cube is built", {
  # A compact sequence with dimensions: no memory is touched unless copied.
  huge <- seq_len(5e9)
  dim(huge) <- c(50000L, 50000L, 2L)
  message <- paste("Array too large: 50000 x 50000 x 2 has more than 4294967295",
                   "elements, which this library cannot index.")
  expect_native_error(call_crit(M = huge, clu = 0L, weights = 1), message)
  expect_native_error(call_crit(weights = huge), message)
  expect_native_error(call_crit(borderType = "inside", bml = huge, bmu = array(0, c(1, 1, 1))),
                      message)
})

test_that("no routine changes the objects it receives, also when it fails", {
  M <- as_cube(c(5, 1, 0, 2, 4, 1, 0, 3, 6))
  W <- unit_weights(M)
  clu <- c(1L, 0L, 0L)
  names(clu) <- c("a", "b", "c")
  counts <- 3L
  groups <- 2L
  before <- lapply(list(M, W, clu, counts, groups), serialize, NULL)
  fit <- call_tarvex(M = M, clu = clu, weights = W, nUnitsInModes = counts,
                     nClustersInModes = groups)
  expect_identical(names(fit$bestClu), c("a", "b", "c"))
  expect_error(call_tarvex(M = M, clu = clu, weights = W[, , 1, drop = FALSE][1:2, 1:2, , drop = FALSE],
                           nUnitsInModes = counts, nClustersInModes = groups))
  call_means(M = M, clu = clu, nClusters = 2L, nUnitsInModes = counts, diagonal = "seperate")
  call_crit(M = M, clu = clu, weights = W, nClusters = 2L, nUnitsInModes = counts)
  after <- lapply(list(M, W, clu, counts, groups), serialize, NULL)
  expect_identical(after, before)
})

test_that("a call after a failed call behaves as if the failure had not happened", {
  M <- as_cube(c(5, 1, 0, 2, 4, 1, 0, 3, 6))
  good <- function() call_tarvex(M = M, clu = c(0L, 1L, 1L), nClustersInModes = 2L)
  first <- good()
  expect_error(call_tarvex(M = M, clu = c(0L, 9L, 1L), nClustersInModes = 2L))
  expect_error(call_tarvex(M = M, clu = c(0L, 1L, 1L), nClustersInModes = 2L, diagonal = "x"))
  expect_identical(good(), first)
})

test_that("errors through the package's functions carry the call that failed", {
  M <- as_cube(1:4)
  cond <- native_condition(critFunction(M, c(0L, 0L), M, 1L, 2L, "neither"))
  expect_identical(class(cond), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(conditionCall(cond), quote(critFunction(M, c(0L, 0L), M, 1L, 2L, "neither")))
  expect_identical(conditionMessage(cond),
                   "Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n")
  expect_identical(conditionCall(native_condition(tarvex(M, 5L, M, 2L, 1L))),
                   quote(tarvex(M, 5L, M, 2L, 1L)))
  expect_identical(conditionCall(native_condition(meanByBlocks(M, 0L, 1L, 2L))),
                   quote(meanByBlocks(M, 0L, 1L, 2L)))
})
