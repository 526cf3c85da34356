largest_double <- 1.7976931348623157e308

# Three units, two groups; (0, 1, 1) is a fixed point of the sweep.
small <- array(c(0, 5, 1, 4, 0, 1, 1, 0, 0), c(3, 3, 1))

test_that("tarvex returns bestCf, bestClu and IM", {
  fit <- call_tarvex(M = small, clu = c(0L, 0L, 0L), nClustersInModes = 2L)
  expect_identical(names(fit), c("bestCf", "bestClu", "IM"))
  expect_identical(typeof(fit$bestCf), "double")
  expect_identical(typeof(fit$bestClu), "integer")
  expect_identical(dim(fit$IM), c(2L, 2L, 1L))
  M3 <- array(rep(small, 3) * rep(1:3, each = 9), c(3, 3, 3))
  expect_identical(dim(call_tarvex(M = M3, clu = c(0L, 1L, 1L), nClustersInModes = 2L)$IM),
                   c(2L, 2L, 3L))
})

test_that("a starting partition that the sweep keeps is returned with its own criterion and means", {
  clu <- c(0L, 1L, 1L)
  for (diagonal in c("same", "ignore", "seperate")) {
    fit <- call_tarvex(M = small, clu = clu, nClustersInModes = 2L, diagonal = diagonal)
    expect_identical(fit$bestClu, clu)
    expect_identical(fit$bestCf, call_crit(M = small, clu = clu, nClusters = 2L, diagonal = diagonal))
    expect_identical(fit$IM, call_means(M = small, clu = clu, nClusters = 2L,
                                        diagonal = diagonal)$meansByBlocs)
  }
  # From one group only, the empty second group is refilled and the fit ends there.
  expect_identical(call_tarvex(M = small, clu = c(0L, 0L, 0L), nClustersInModes = 2L)$bestClu, clu)
})

test_that("a criterion that is NaN after the first sweep ends the loop at once", {
  # Unit 2 has only missing ties, so every cost of every unit is NaN: each
  # unit keeps its group, and the block means are those of the start.
  M <- array(as.double(1:16), c(4, 4, 1))
  M[3, , 1] <- NaN
  M[, 3, 1] <- NaN
  clu <- c(0L, 0L, 2L, 1L)
  fit <- call_tarvex(M = M, clu = clu, nUnitsInModes = c(2L, 2L), nClustersInModes = c(1L, 2L))
  expect_identical(fit$bestCf, largest_double)
  expect_identical(fit$bestClu, integer(0))
  expect_identical(fit$IM, call_means(M = M, clu = clu, nClusters = 3L,
                                      nUnitsInModes = c(2L, 2L))$meansByBlocs)
  inf <- small
  inf[1, 2, 1] <- Inf
  expect_identical(call_tarvex(M = inf, clu = c(0L, 1L, 1L), nClustersInModes = 2L)$bestCf,
                   largest_double)
})

test_that("a repair that cannot succeed ends with an error", {
  fewer_units <- paste("Cannot fill empty group 2 of mode 0 (both counted from 0): no unit of the",
                       "mode can leave its group without emptying it; a mode needs at least as",
                       "many units as groups")
  expect_native_error(call_tarvex(M = as_cube(c(1, 3, 2, 4)), clu = c(0L, 1L), nClustersInModes = 3L),
                      fewer_units, "Rcpp::exception")
  # A mode with groups but no units (possible only without relations, where
  # no relation mean checks the counts).
  no_units <- paste("Cannot fill empty group 1 of mode 1 (both counted from 0): no unit of the",
                    "mode can leave its group without emptying it; a mode needs at least as",
                    "many units as groups")
  empty <- array(0, c(2, 2, 0))
  expect_native_error(call_tarvex(M = empty, clu = c(0L, 0L), weights = empty,
                                  nUnitsInModes = c(2L, 0L), nClustersInModes = c(1L, 1L)),
                      no_units)
})

test_that("inconsistent counts and partitions end in index errors, never in a stray read", {
  M <- small
  cases <- list(
    # A group past the last boundary: the next boundary read fails.
    list(quote(call_tarvex(M = array(0, c(2, 2, 0)), clu = c(5L, 0L), weights = array(0, c(2, 2, 0)),
                           nUnitsInModes = 2L, nClustersInModes = 3L)),
         "Index out of bounds: [index=3; extent=1]."),
    # Fewer group counts than modes.
    list(quote(call_tarvex(M = array(1, c(4, 4, 1)), clu = c(0L, 1L, 0L, 1L),
                           nUnitsInModes = c(2L, 2L), nClustersInModes = 2L)),
         "Index out of bounds: [index=1; extent=1]."),
    # A partition longer than the network.
    list(quote(call_tarvex(M = M, clu = c(0L, 1L, 1L, 0L), nClustersInModes = 2L)),
         "Cube::operator(): index out of bounds"),
    list(quote(call_tarvex(M = M, clu = c(0L, 1L), nClustersInModes = 2L)),
         "Index out of bounds: [index=2; extent=2]."),
    list(quote(call_tarvex(M = M, clu = c(0L, 1L, 1L), weights = array(1, c(3, 3, 0)),
                           nClustersInModes = 2L)),
         "Cube::operator(): index out of bounds")
  )
  for (case in cases) expect_native_error(eval(case[[1]]), case[[2]])
})

test_that("units move only among the groups of the mode of their group", {
  set.seed(11)
  M <- array(rpois(8 * 8 * 2, 3), c(8, 8, 2))
  counts <- c(3L, 5L)
  groups <- c(2L, 3L)
  for (start in 1:5) {
    clu <- c(sample(c(0:1, sample(0:1, 1))), sample(c(2:4, sample(2:4, 2))))
    fit <- call_tarvex(M = M, clu = clu, nUnitsInModes = counts, nClustersInModes = groups,
                       diagonal = "ignore")
    expect_true(all(fit$bestClu[1:3] %in% 0:1) && all(fit$bestClu[4:8] %in% 2:4))
    expect_setequal(fit$bestClu, 0:4)
    expect_identical(fit$bestCf, call_crit(M = M, clu = fit$bestClu, nClusters = 5L,
                                           nUnitsInModes = counts, diagonal = "ignore"))
  }
})
