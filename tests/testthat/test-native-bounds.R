cube1 <- function(x) array(x, c(1, 1, 1))

test_that("missing bounds are reported in the order lower, upper, diagonal lower, diagonal upper", {
  b <- cube1(0)
  m <- matrix(0)
  cases <- list(
    list("same", "inside", NULL, NULL, NULL, NULL, "Invalid argument: bordersMatLower is null"),
    list("ignore", "outside", b, NULL, m, m, "Invalid argument: bordersMatUpper is null"),
    list("seperate", "inside", b, b, NULL, NULL, "Invalid argument: bordersSeperateLower is null"),
    list("seperate", "inside", b, b, m, NULL, "Invalid argument: bordersSeperateUpper is null"),
    list("seperate", "outside", b, b, m, NULL, "Invalid argument: bordersSeperateUpper is null")
  )
  for (case in cases) {
    for (routine in list(call_tarvex, call_means, call_crit)) {
      expect_native_error(routine(diagonal = case[[1]], borderType = case[[2]],
                                  bml = case[[3]], bmu = case[[4]],
                                  bsl = case[[5]], bsu = case[[6]]),
                          case[[7]], "Rcpp::exception")
    }
  }
})

test_that("bounds are ignored entirely under 'none' and matrix bounds outside 'seperate'", {
  free <- call_means()
  expect_identical(call_means(bml = "junk", bmu = list(), bsl = sum, bsu = 1:3), free)
  expect_identical(call_crit(diagonal = "seperate", bml = "x", bsu = NULL),
                   call_crit(diagonal = "seperate"))
  loose <- call_means(diagonal = "ignore", borderType = "inside",
                      bml = cube1(-Inf), bmu = cube1(Inf), bsl = "never read", bsu = NULL)
  expect_identical(loose, call_means(diagonal = "ignore"))
})

test_that("present bounds are converted matrix pair first, upper before lower", {
  b <- cube1(0)
  m <- matrix(0)
  list_message <- "Not compatible with requested type: [type=list; target=double]."
  # Matrix bounds fail before cube bounds.
  expect_native_error(call_crit(diagonal = "seperate", borderType = "inside",
                                bml = array(list(1), c(1, 1, 1)), bmu = b,
                                bsl = matrix(list(1)), bsu = m), list_message)
  expect_native_error(call_crit(diagonal = "seperate", borderType = "inside",
                                bml = array("a", c(1, 1, 1)), bmu = b,
                                bsl = matrix(list(1)), bsu = m), list_message)
  # Within a pair, the upper bound is converted first.
  expect_native_error(call_crit(borderType = "inside",
                                bml = array("a", c(1, 1, 1)), bmu = array(list(1), c(1, 1, 1))),
                      list_message)
  expect_native_error(call_crit(diagonal = "seperate", borderType = "inside", bml = b, bmu = b,
                                bsl = matrix("a"), bsu = matrix(list(1))), list_message)
  expect_native_error(call_crit(borderType = "inside", bml = matrix(0), bmu = b),
                      "Error converting object to arma::Cube<T>:\nInput array must have exactly 3 dimensions.\n")
  # Logical and integer bounds are coerced to doubles.
  expect_identical(call_means(borderType = "inside", bml = cube1(3L), bmu = cube1(TRUE)),
                   call_means(borderType = "inside", bml = cube1(3), bmu = cube1(1)))
})

test_that("bound arrays of the wrong shape are refused before any read", {
  M <- as_cube(1:9)
  clu <- c(0L, 1L, 1L)
  ok <- array(0, c(2, 2, 1))
  m <- matrix(0, 2, 1)
  expect_native_error(call_means(M = M, clu = clu, nClusters = 2L, borderType = "inside",
                                 bml = array(0, c(1, 1, 1)), bmu = ok),
                      "Invalid argument: bordersMatLower is 1 x 1 x 1 but must be nClusters x nClusters x relations (2 x 2 x 1)")
  expect_native_error(call_crit(M = M, clu = clu, nClusters = 2L, borderType = "outside",
                                bml = ok, bmu = array(0, c(2, 2, 2))),
                      "Invalid argument: bordersMatUpper is 2 x 2 x 2 but must be nClusters x nClusters x relations (2 x 2 x 1)")
  expect_native_error(call_tarvex(M = M, clu = clu, nClustersInModes = 2L, diagonal = "seperate",
                                  borderType = "inside", bml = ok, bmu = ok,
                                  bsl = matrix(0, 1, 2), bsu = m),
                      "Invalid argument: bordersSeperateLower is 1 x 2 but must be nClusters x relations (2 x 1)")
})

test_that("'inside' clamps means into their bounds, also diagonal means", {
  # Every unit alone in its group: each block holds one cell, so the block
  # means are the cells themselves.
  M <- as_cube(c(1, 3, 5, 5, 3, 1, 3, 1, 5))
  clu <- 0:2
  lo <- array(2, c(3, 3, 1))
  up <- array(4, c(3, 3, 1))
  IM <- call_means(M = M, clu = clu, nClusters = 3L, borderType = "inside",
                   bml = lo, bmu = up)$meansByBlocs
  expect_identical(IM, array(pmin(pmax(M, 2), 4), c(3, 3, 1)))
  res <- call_means(M = M, clu = clu, nClusters = 3L, diagonal = "seperate",
                    borderType = "inside", bml = lo, bmu = up,
                    bsl = matrix(2, 3, 1), bsu = matrix(4, 3, 1))
  expect_identical(res$meansByCluDiag, matrix(pmin(pmax(diag(M[, , 1]), 2), 4), 3, 1))
  # Lower bounds above upper bounds are taken as they are.
  crossed <- call_means(M = M, clu = clu, nClusters = 3L, borderType = "inside",
                        bml = up, bmu = lo)$meansByBlocs
  expect_identical(crossed, array(ifelse(M < 4, 4, ifelse(M > 2, 2, M)), dim(M)))
})

test_that("'outside' moves means strictly inside to the nearer bound, halfway going up", {
  values <- c(1, 2, 2.5, 3, 3.5, 4, 5)
  M <- array(0, c(7, 7, 1))
  diag(M[, , 1]) <- values
  IM <- call_means(M = M, clu = 0:6, nClusters = 7L, borderType = "outside",
                   bml = array(2, c(7, 7, 1)), bmu = array(4, c(7, 7, 1)))$meansByBlocs
  expect_identical(diag(IM[, , 1]), c(1, 2, 2, 4, 4, 4, 5))
  expect_identical(IM[1, 2, 1], 0)
  res <- call_means(M = M, clu = 0:6, nClusters = 7L, diagonal = "seperate",
                    borderType = "outside", bml = array(-Inf, c(7, 7, 1)),
                    bmu = array(Inf, c(7, 7, 1)), bsl = matrix(2, 7, 1), bsu = matrix(4, 7, 1))
  expect_identical(res$meansByCluDiag[, 1], c(1, 2, 2, 4, 4, 4, 5))
})

test_that("NaN means never move and NaN bounds are never taken", {
  # Group 2 has no units: its off-diagonal blocks are NaN.
  M <- as_cube(c(1, 5, 5, 1))
  IM <- call_means(M = M, clu = c(0L, 1L), nClusters = 3L, borderType = "inside",
                   bml = array(2, c(3, 3, 1)), bmu = array(4, c(3, 3, 1)))$meansByBlocs
  expect_true(all(is.nan(IM[3, , 1])) && all(is.nan(IM[, 3, 1])))
  expect_identical(IM[1:2, 1:2, 1], matrix(c(2, 4, 4, 2), 2))
  nan_lower <- call_means(M = M, clu = c(0L, 1L), nClusters = 2L, borderType = "inside",
                          bml = array(NaN, c(2, 2, 1)), bmu = array(4, c(2, 2, 1)))$meansByBlocs
  expect_identical(nan_lower[, , 1], matrix(c(1, 4, 4, 1), 2))
  nan_outside <- call_means(M = M, clu = c(0L, 1L), nClusters = 2L, borderType = "outside",
                            bml = array(NaN, c(2, 2, 1)), bmu = array(9, c(2, 2, 1)))$meansByBlocs
  expect_identical(nan_outside[, , 1], matrix(c(1, 5, 5, 1), 2))
})

test_that("bounds that do not bind leave the criterion as without bounds", {
  M <- as_cube(c(1, 3, 2, 4, 0, 5, 7, 1, 2))
  clu <- c(0L, 1L, 1L)
  free <- call_crit(M = M, clu = clu, nClusters = 2L)
  loose <- call_crit(M = M, clu = clu, nClusters = 2L, borderType = "inside",
                     bml = array(-100, c(2, 2, 1)), bmu = array(100, c(2, 2, 1)))
  expect_identical(loose, free)
  expect_identical(call_crit(M = M, clu = clu, nClusters = 2L, bml = array(5, c(2, 2, 1))), free)
})

test_that("the number of clusters must be a usable count", {
  cases <- list(
    list(quote(call_means(nClusters = -1L)),
         "Invalid argument: the number of clusters must not be negative (got -1)"),
    list(quote(call_crit(nClusters = NA_integer_)), "Invalid argument: the number of clusters is NA"),
    list(quote(call_tarvex(nClustersInModes = c(1L, NA))), "Invalid argument: the number of clusters is NA"),
    list(quote(call_tarvex(nClustersInModes = c(.Machine$integer.max, 1L))),
         "Invalid argument: the number of clusters is NA"),
    list(quote(call_tarvex(nClustersInModes = c(2L, -5L))),
         "Invalid argument: the number of clusters must not be negative (got -3)"),
    list(quote(call_means(nClusters = 100000L)),
         "Invalid argument: 100000 clusters for 2 units; the block means of so many empty groups would not fit in memory")
  )
  for (case in cases) expect_native_error(eval(case[[1]]), case[[2]])
  # Zero groups: empty block means, no error.
  expect_identical(dim(call_means(M = array(0, c(0, 0, 1)), clu = integer(), nClusters = 0L,
                                  nUnitsInModes = integer())$meansByBlocs),
                   c(0L, 0L, 1L))
})

test_that("infinite bounds leave their side free, also under 'outside'", {
  M <- as_cube(c(1, 3, 2, 4))
  free <- call_means(M = M, clu = c(0L, 1L), nClusters = 2L)$meansByBlocs
  unbounded <- call_means(M = M, clu = c(0L, 1L), nClusters = 2L, borderType = "outside",
                          bml = array(-Inf, c(2, 2, 1)), bmu = array(Inf, c(2, 2, 1)))
  expect_identical(unbounded$meansByBlocs, free)
  one_sided <- call_means(M = M, clu = c(0L, 1L), nClusters = 2L, borderType = "outside",
                          bml = array(-Inf, c(2, 2, 1)), bmu = array(3.5, c(2, 2, 1)))
  expect_identical(one_sided$meansByBlocs[, , 1], matrix(c(3.5, 3.5, 3.5, 4), 2))
})
