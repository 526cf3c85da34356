subcube_message <- "Cube::subcube(): indices out of bounds or incorrectly used"

test_that("the 2 x 2 example scores 5 / 0.5 / 5 under same / ignore / seperate", {
  M <- as_cube(c(1, 3, 2, 4)) # M[1, 1] = 1, M[1, 2] = 2, M[2, 1] = 3, M[2, 2] = 4
  expect_identical(call_crit(M = M, diagonal = "same"), 5)
  expect_identical(call_crit(M = M, diagonal = "ignore"), 0.5)
  expect_identical(call_crit(M = M, diagonal = "seperate"), 5)
  expect_identical(call_means(M = M, diagonal = "seperate"),
                   list(meansByBlocs = array(2.5, c(1, 1, 1)), meansByCluDiag = matrix(2.5)))
  expect_identical(names(call_means(M = M, diagonal = "same")), "meansByBlocs")
  expect_identical(names(call_means(M = M, diagonal = "ignore")), "meansByBlocs")
})

test_that("relation means: off-diagonal cells of each mode only", {
  # Every unit alone in its group, so under "ignore" each diagonal block is
  # empty and takes the relation mean of its mode.
  two <- as_cube(c(7, 3, 1, -9))           # M[1, 2] = 1, M[2, 1] = 3
  IM <- call_means(M = two, clu = 0:1, nClusters = 2L, diagonal = "ignore")$meansByBlocs
  expect_identical(diag(IM[, , 1]), c(2, 2))
  frac <- as_cube(c(0, -1.5, 0.5, 0))
  IM <- call_means(M = frac, clu = 0:1, nClusters = 2L, diagonal = "seperate")$meansByBlocs
  expect_identical(diag(IM[, , 1]), c(-0.5, -0.5))

  # Two modes, (2, 3): cells between the modes are used by neither.
  M <- array(100, c(5, 5, 2))
  M[1, 2, ] <- 1; M[2, 1, ] <- 2
  M[3:5, 3:5, 1] <- matrix(c(0, 4, 5, 6, 0, 8, 9, 10, 0), 3)
  M[3:5, 3:5, 2] <- -M[3:5, 3:5, 1]
  IM <- call_means(M = M, clu = 0:4, nClusters = 5L, nUnitsInModes = c(2L, 3L),
                   diagonal = "ignore")$meansByBlocs
  expect_identical(diag(IM[, , 1]), c(1.5, 1.5, 7, 7, 7))
  expect_identical(diag(IM[, , 2]), c(1.5, 1.5, -7, -7, -7))

  # A mode of a single unit has the relation mean NaN.
  IM <- call_means(M = M, clu = 0:4, nClusters = 5L, nUnitsInModes = c(1L, 4L),
                   diagonal = "ignore")$meansByBlocs
  expect_true(is.nan(IM[1, 1, 1]))
})

test_that("bad mode sizes stop with the sub-matrix error, unless there is no relation", {
  M <- as_cube(1:9)
  for (counts in list(c(3L, 0L), c(2L, 2L), -1L, NA_integer_, c(4L), c(1L, -1L, 3L))) {
    expect_native_error(call_means(M = M, clu = c(0L, 0L, 0L), nUnitsInModes = counts),
                        subcube_message, "std::out_of_range")
    expect_native_error(call_tarvex(M = M, clu = c(0L, 0L, 0L), nUnitsInModes = counts),
                        subcube_message)
  }
  # Counts that add up to less than N leave the other units out of the relation means.
  expect_silent(call_means(M = M, clu = c(0L, 0L, 0L), nUnitsInModes = 2L))
  # No relations: no sub-matrix is taken, whatever the counts.
  empty <- array(0, c(3, 3, 0))
  expect_identical(call_means(M = empty, clu = c(0L, 0L, 0L), nUnitsInModes = c(5L, -2L)),
                   list(meansByBlocs = array(0, c(1, 1, 0))))
  expect_identical(call_crit(M = empty, clu = 0L, weights = empty, nUnitsInModes = NA_integer_), 0)
})

test_that("block means under the three diagonal options", {
  M <- as_cube(c(1, 2, 3, 4, 5, 6, 7, 8, 9)) # column-major: M[1, 2] = 4
  clu <- c(0L, 0L, 1L)
  same <- call_means(M = M, clu = clu, nClusters = 2L)$meansByBlocs[, , 1]
  expect_identical(same, matrix(c(3, 4.5, 7.5, 9), 2))
  ignore <- call_means(M = M, clu = clu, nClusters = 2L, diagonal = "ignore")$meansByBlocs[, , 1]
  # Group 1 is unit 3 alone: its diagonal block takes the relation mean (6 cells).
  expect_identical(ignore, matrix(c(3, 4.5, 7.5, (2 + 3 + 4 + 6 + 7 + 8) / 6), 2))
  sep <- call_means(M = M, clu = clu, nClusters = 2L, diagonal = "seperate")
  expect_identical(sep$meansByBlocs[, , 1], ignore)
  expect_identical(sep$meansByCluDiag, matrix(c(3, 9), 2))
  # A group without units: NaN off the diagonal under every option; under
  # "seperate" its diagonal mean is NaN and its diagonal block the relation mean.
  gap <- call_means(M = M, clu = c(0L, 0L, 2L), nClusters = 3L, diagonal = "seperate")
  expect_true(all(is.nan(gap$meansByBlocs[2, -2, 1])) && all(is.nan(gap$meansByBlocs[-2, 2, 1])))
  expect_identical(gap$meansByBlocs[2, 2, 1], 5)
  expect_true(is.nan(gap$meansByCluDiag[2, 1]))
  expect_true(is.nan(call_means(M = M, clu = c(0L, 0L, 2L), nClusters = 3L)$meansByBlocs[2, 2, 1]))
})

test_that("the mode walk places group rows by the unit counts", {
  # Counts (3, 2) and K = 4: rows 0 to 2 in mode 0, row 3 in mode 1.
  M <- array(0, c(5, 5, 1))
  M[4, 5, 1] <- 10; M[5, 4, 1] <- 30
  M[1, 2, 1] <- 6
  IM <- call_means(M = M, clu = c(0L, 0L, 1L, 1L, 3L), nClusters = 4L,
                   nUnitsInModes = c(3L, 2L), diagonal = "ignore")$meansByBlocs
  expect_identical(IM[4, 4, 1], 20)  # relation mean of mode 1
  expect_identical(IM[3, 3, 1], 1)   # empty group 2: relation mean of mode 0
  # One row past the last mode is fine while its relation mean is not needed...
  M3 <- as_cube(1:9)
  expect_silent(call_means(M = M3, clu = c(0L, 1L, 3L), nClusters = 4L, nUnitsInModes = 3L))
  expect_silent(call_means(M = M3, clu = c(0L, 3L, 3L), nClusters = 4L, nUnitsInModes = 3L,
                           diagonal = "ignore"))
  # ...refused when it is, and the row after it is always refused.
  expect_native_error(call_means(M = M3, clu = c(0L, 1L, 2L), nClusters = 4L, nUnitsInModes = 3L,
                                 diagonal = "ignore"),
                      "Index out of bounds: [index=1; extent=1].", "Rcpp::index_out_of_bounds")
  expect_native_error(call_means(M = M3, clu = c(0L, 1L, 2L), nClusters = 5L, nUnitsInModes = 3L),
                      "Index out of bounds: [index=1; extent=1].")
  expect_native_error(call_means(M = M3, clu = c(0L, 1L, 2L), nClusters = 3L,
                                 nUnitsInModes = c(1L, 1L, 1L)[0]),
                      "Index out of bounds: [index=0; extent=0].")
})

test_that("bad partitions are refused with the index errors", {
  M <- as_cube(1:9)
  cube_oob <- "Cube::operator(): index out of bounds"
  cases <- list(
    list(quote(call_means(M = M, clu = c(0L, 0L), nClusters = 1L)), "Index out of bounds: [index=2; extent=2]."),
    list(quote(call_crit(M = M, clu = c(0L, 0L), nClusters = 1L)), "Index out of bounds: [index=2; extent=2]."),
    list(quote(call_means(M = M, clu = c(0L, 2L, 0L), nClusters = 2L)), cube_oob),
    list(quote(call_means(M = M, clu = c(0L, -1L, 0L), nClusters = 2L)), cube_oob),
    list(quote(call_means(M = M, clu = c(0L, NA, 0L), nClusters = 2L)), cube_oob),
    list(quote(call_means(M = M, clu = c(5L, 0L, 0L), nClusters = 2L, diagonal = "seperate")),
         "Mat::operator(): index out of bounds"),
    list(quote(call_crit(M = M, clu = c(0L, 0L, 0L), weights = array(1, c(3, 2, 1)), nClusters = 1L)),
         cube_oob)
  )
  for (case in cases) expect_native_error(eval(case[[1]]), case[[2]])
})

test_that("the criterion weighs squared deviations cell by cell", {
  M <- as_cube(c(1, 3, 2, 4, 0, 5, 7, 1, 2))
  clu <- c(0L, 1L, 1L)
  W <- array(c(1, 2, 0.5, 0, 1, 3, 1, 1, 2), c(3, 3, 1))
  for (diagonal in c("same", "ignore", "seperate")) {
    base <- call_crit(M = M, clu = clu, weights = W, nClusters = 2L, diagonal = diagonal)
    expect_identical(call_crit(M = M, clu = clu, weights = 2 * W, nClusters = 2L,
                               diagonal = diagonal), 2 * base)
  }
  # Under "ignore" the diagonal cells and their weights change nothing.
  M2 <- M; M2[2, 2, 1] <- 1e6
  W2 <- W; W2[3, 3, 1] <- NaN
  expect_identical(call_crit(M = M2, clu = clu, weights = W2, nClusters = 2L, diagonal = "ignore"),
                   call_crit(M = M, clu = clu, weights = W, nClusters = 2L, diagonal = "ignore"))
  # A NaN that counts makes the criterion NaN.
  expect_true(is.nan(call_crit(M = M2, clu = clu, weights = W2, nClusters = 2L)))
  # A partition whose blocks are constant scores 0.
  flat <- array(rep(c(1, 1, 4, 1, 1, 4, 2, 2, 5), 2), c(3, 3, 2))
  expect_identical(call_crit(M = flat, clu = c(0L, 0L, 1L), weights = array(runif(18), c(3, 3, 2)),
                             nClusters = 2L), 0)
})

test_that("several relations give K x K x R block means", {
  set.seed(3)
  M <- array(rpois(6 * 6 * 3, 2), c(6, 6, 3))
  res <- call_means(M = M, clu = c(0L, 1L, 2L, 3L, 0L, 1L), nClusters = 4L, diagonal = "seperate")
  expect_identical(dim(res$meansByBlocs), c(4L, 4L, 3L))
  expect_identical(dim(res$meansByCluDiag), c(4L, 3L))
  expect_identical(names(res), c("meansByBlocs", "meansByCluDiag"))
})

test_that("an empty diagonal block takes the relation mean of its group's own mode", {
  # Two modes of three units; mode 0 ties at 1, mode 1 at 7. Group 2 is the
  # single unit 3 of mode 1, so its diagonal block is empty under "ignore":
  # it takes mode 1's mean, although the row walk by unit counts would place
  # row 2 in mode 0.
  M <- array(0, c(6, 6, 1))
  M[1:3, 1:3, 1] <- 1
  M[4:6, 4:6, 1] <- 7
  diag(M[, , 1]) <- 0
  for (diagonal in c("ignore", "seperate")) {
    IM <- call_means(M = M, clu = c(0L, 0L, 1L, 2L, 3L, 3L), nClusters = 4L,
                     nUnitsInModes = c(3L, 3L), diagonal = diagonal)$meansByBlocs
    expect_identical(diag(IM[, , 1]), c(1, 1, 7, 7), info = diagonal)
  }
  # A group without units still follows the walk.
  IM <- call_means(M = M, clu = c(0L, 0L, 0L, 3L, 3L, 3L), nClusters = 4L,
                   nUnitsInModes = c(3L, 3L), diagonal = "ignore")$meansByBlocs
  expect_identical(diag(IM[, , 1]), c(1, 1, 1, 7))
})
