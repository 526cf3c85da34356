# The fast path (validated inputs, unchecked kernels) against the checked
# path.  Inputs that just pass validation must give the values below; inputs
# that just fail it go to the checked code and give its results or errors.

# A 4-unit network with the values 1 to 16 stored column by column.
M16 <- as_cube(1:16)

test_that("inputs at the edge of validation give the checked results or errors", {
  # Groups {0} and {1, 2, 3}: block means 1, 3, 9 and 11, criterion 136.
  im <- array(c(1, 3, 9, 11), c(2, 2, 1))
  fine <- list(bestCf = 136, bestClu = c(0L, 1L, 1L, 1L), IM = im)
  clu <- c(0L, 1L, 1L, 1L)
  cases <- list(
    # Passes validation: one mode.
    list(quote(call_tarvex(M16, clu, nUnitsInModes = 4L, nClustersInModes = 2L)), fine),
    # Passes: unit 1 of mode 0 starts in the group of mode 1.
    list(quote(call_tarvex(M16, clu, nUnitsInModes = c(2L, 2L), nClustersInModes = c(1L, 1L))), fine),
    # Fails: unit counts add up to less than N (checked path, same result).
    list(quote(call_tarvex(M16, clu, nUnitsInModes = c(2L, 1L), nClustersInModes = c(1L, 1L))), fine),
    # Fails: more group counts than modes (checked path, same result).
    list(quote(call_tarvex(M16, clu, nUnitsInModes = c(2L, 2L), nClustersInModes = c(1L, 1L, 0L))), fine),
    # Fails: weights larger than M (checked path, same result).
    list(quote(call_tarvex(M16, clu, weights = array(1, c(4, 4, 2)), nUnitsInModes = 4L,
                           nClustersInModes = 2L)), fine),
    # Fails, with the checked errors in their order.
    list(quote(call_tarvex(M16, c(0L, 1L, 1L), nUnitsInModes = 4L, nClustersInModes = 2L)),
         "Index out of bounds: [index=3; extent=3]."),
    list(quote(call_tarvex(M16, c(0L, 1L, 1L, 2L), nUnitsInModes = 4L, nClustersInModes = 2L)),
         "Cube::operator(): index out of bounds"),
    list(quote(call_tarvex(M16, c(0L, 1L, 1L, NA), nUnitsInModes = 4L, nClustersInModes = 2L)),
         "Cube::operator(): index out of bounds"),
    list(quote(call_tarvex(M16, c(-1L, 1L, 1L, 1L), nUnitsInModes = 4L, nClustersInModes = 2L)),
         "Cube::operator(): index out of bounds"),
    list(quote(call_tarvex(M16, clu, nUnitsInModes = c(2L, NA), nClustersInModes = c(1L, 1L))),
         "Cube::subcube(): indices out of bounds or incorrectly used"),
    list(quote(call_tarvex(M16, clu, nUnitsInModes = c(2L, 3L), nClustersInModes = c(1L, 1L))),
         "Cube::subcube(): indices out of bounds or incorrectly used"),
    list(quote(call_tarvex(M16, clu, nUnitsInModes = c(2L, 2L), nClustersInModes = c(1L, NA))),
         "Invalid argument: the number of clusters is NA"),
    list(quote(call_tarvex(M16, clu, weights = array(1, c(3, 3, 1)), nUnitsInModes = 4L,
                           nClustersInModes = 2L)),
         "Cube::operator(): index out of bounds"),
    # Fails: two groups in a mode of one unit; the repair cannot fill one.
    list(quote(call_tarvex(M16, c(0L, 2L, 2L, 2L), nUnitsInModes = c(1L, 3L),
                           nClustersInModes = c(2L, 1L))),
         paste("Cannot fill empty group 1 of mode 0 (both counted from 0): no unit of the",
               "mode can leave its group without emptying it; a mode needs at least as",
               "many units as groups"))
  )
  for (case in cases) {
    if (is.character(case[[2]])) {
      expect_native_error(eval(case[[1]]), case[[2]])
    } else {
      expect_identical(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    }
  }
})

test_that("block means and criterion at the edge of validation", {
  im <- array(c(1, 3, 9, 11), c(2, 2, 1))
  clu <- c(0L, 1L, 1L, 1L)
  cases <- list(
    list(quote(call_means(M16, clu, 2L, 4L)), list(meansByBlocs = im)),
    # K = N passes: every block is one cell.
    list(quote(call_means(M16, 0:3, 4L, 4L)), list(meansByBlocs = M16)),
    # clu longer than N fails validation; the checked code ignores the rest.
    list(quote(call_means(M16, c(clu, 7L), 2L, 4L)), list(meansByBlocs = im)),
    list(quote(call_means(M16, clu, 2L, c(1L, 3L))), list(meansByBlocs = im)),
    list(quote(call_crit(M16, clu, nClusters = 2L, nUnitsInModes = 4L)), 136),
    list(quote(call_crit(M16, clu, weights = array(1, c(5, 4, 1)), nClusters = 2L,
                         nUnitsInModes = 4L)), 136),
    list(quote(call_means(M16, c(0L, 1L, 1L), 2L, 4L)), "Index out of bounds: [index=3; extent=3]."),
    list(quote(call_means(M16, clu, 5L, 4L, "ignore")), "Index out of bounds: [index=1; extent=1]."),
    # K > N fails validation; under "same" no row past the modes needs a relation mean.
    list(quote(call_means(M16, clu, 5L, 4L)), list(meansByBlocs = array(c(1, 3, NaN, NaN, NaN, 9, 11, rep(NaN, 18)), c(5, 5, 1)))),
    list(quote(call_means(M16, c(0L, 1L, 1L, 2L), 2L, 4L)), "Cube::operator(): index out of bounds"),
    list(quote(call_means(M16, clu, 2L, c(4L, NA))),
         "Cube::subcube(): indices out of bounds or incorrectly used"),
    list(quote(call_means(M16, clu, 2L, c(4L, 0L))),
         "Cube::subcube(): indices out of bounds or incorrectly used"),
    list(quote(call_crit(M16, clu, weights = array(1, c(4, 3, 1)), nClusters = 2L,
                         nUnitsInModes = 4L)), "Cube::operator(): index out of bounds"),
    list(quote(call_crit(M16, clu, nClusters = 2L, nUnitsInModes = 4L, diagonal = "seperate",
                         weights = array(1, c(4, 4, 0)))), "Cube::operator(): index out of bounds")
  )
  for (case in cases) {
    if (is.character(case[[2]])) {
      expect_native_error(eval(case[[1]]), case[[2]])
    } else {
      expect_identical(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    }
  }
  # The worked two-unit example under the three diagonal options.
  M4 <- as_cube(c(1, 3, 2, 4))
  expect_identical(vapply(c("same", "ignore", "seperate"), function(d)
    call_crit(M4, c(0L, 0L), diagonal = d), 0), c(same = 5, ignore = 0.5, seperate = 5))
})

# A planted partition with noise; units of mode m start in random groups of m.
fast_fixture <- function(N, R, K, modes, seed) {
  set.seed(seed)
  nU <- rep(N %/% modes, modes)
  nC <- rep(K, modes)
  truth <- unlist(lapply(seq_len(modes), function(m) (m - 1) * K + sample(rep(0:(K - 1), length.out = nU[m]))))
  M <- array(rnorm(N * N * R, sd = 0.4), c(N, N, R)) + rep(truth, N) %% 3 + rep(truth, each = N) %% 2
  W <- array(runif(N * N * R, 0.5, 1.5), c(N, N, R))
  start <- unlist(lapply(seq_len(modes), function(m) (m - 1) * K + sample(0:(K - 1), nU[m], TRUE)))
  list(M = M, W = W, nU = as.integer(nU), nC = as.integer(nC), clu = as.integer(start))
}

test_that("the fast path agrees bit for bit with the checked path on random networks", {
  # Weights with one spare relation (or a longer clu) fail validation but
  # leave every checked result unchanged: a same-build differential test.
  cases <- expand.grid(N = c(10, 40), R = c(1, 3), K = c(2, 5), modes = c(1, 2),
                       diagonal = c("same", "ignore", "seperate"), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    p <- cases[k, ]
    d <- fast_fixture(p$N, p$R, p$K, p$modes, seed = k)
    spare <- array(c(d$W, rep(2, p$N * p$N)), c(p$N, p$N, p$R + 1))
    info <- paste(names(p), p, collapse = " ")
    K <- sum(d$nC)
    expect_identical(call_tarvex(d$M, d$clu, d$W, d$nU, d$nC, p$diagonal),
                     call_tarvex(d$M, d$clu, spare, d$nU, d$nC, p$diagonal), info = info)
    expect_identical(call_crit(d$M, d$clu, d$W, K, d$nU, p$diagonal),
                     call_crit(d$M, d$clu, spare, K, d$nU, p$diagonal), info = info)
    expect_identical(call_means(d$M, d$clu, K, d$nU, p$diagonal),
                     call_means(d$M, c(d$clu, 0L), K, d$nU, p$diagonal), info = info)
    # Bounds are applied identically on both paths.
    lo <- array(0.5, c(K, K, p$R)); up <- array(1.5, c(K, K, p$R))
    slo <- matrix(0.5, K, p$R); sup <- matrix(1.5, K, p$R)
    for (border in c("inside", "outside")) {
      expect_identical(call_tarvex(d$M, d$clu, d$W, d$nU, d$nC, p$diagonal, border, lo, up, slo, sup),
                       call_tarvex(d$M, d$clu, spare, d$nU, d$nC, p$diagonal, border, lo, up, slo, sup),
                       info = paste(info, border))
    }
  }
})

test_that("modes with more candidates than one kernel call takes agree too", {
  # 18 and 7 groups: the sweep evaluates 16 candidates per kernel call.
  for (k in 1:2) {
    d <- fast_fixture(60, 2, c(18, 7)[k], k, seed = 40 + k)
    spare <- array(c(d$W, rep(1, 3600)), c(60, 60, 3))
    expect_identical(call_tarvex(d$M, d$clu, d$W, d$nU, d$nC, "seperate"),
                     call_tarvex(d$M, d$clu, spare, d$nU, d$nC, "seperate"))
  }
})

test_that("NaN and NA cells take the same course on both paths", {
  d <- fast_fixture(20, 2, 3, 1, seed = 99)
  d$M[3, 5, 1] <- NA
  d$M[7, 7, 2] <- NaN
  d$W[2, 9, 2] <- NaN
  spare <- array(c(d$W, rep(1, 400)), c(20, 20, 3))
  for (diagonal in c("same", "ignore", "seperate")) {
    expect_identical(call_tarvex(d$M, d$clu, d$W, d$nU, d$nC, diagonal),
                     call_tarvex(d$M, d$clu, spare, d$nU, d$nC, diagonal))
    expect_identical(call_crit(d$M, d$clu, d$W, 3L, d$nU, diagonal),
                     call_crit(d$M, d$clu, spare, 3L, d$nU, diagonal))
  }
})

test_that("the caller's partition is unchanged by the fast path", {
  d <- fast_fixture(30, 2, 3, 1, seed = 5)
  before <- d$clu + 0L
  call_tarvex(d$M, d$clu, d$W, d$nU, d$nC)
  expect_identical(d$clu, before)
})

test_that("the kernel for one relation and unit weights agrees with the checked path", {
  # Unit weights with one relation take their own sweep kernel; a spare
  # relation of weights sends the same call to the checked code.
  for (k in 1:6) {
    d <- fast_fixture(40, 1, c(2, 5, 18)[(k - 1) %% 3 + 1], (k - 1) %/% 3 + 1, seed = 60 + k)
    if (k %% 2 == 0) d$M[3, 5, 1] <- NaN   # a NaN cell ends the fit after one sweep
    W <- array(1, c(40, 40, 1))
    spare <- array(1, c(40, 40, 2))
    for (diagonal in c("same", "ignore", "seperate")) {
      expect_identical(call_tarvex(d$M, d$clu, W, d$nU, d$nC, diagonal),
                       call_tarvex(d$M, d$clu, spare, d$nU, d$nC, diagonal),
                       info = paste(k, diagonal))
    }
  }
  # One weight other than 1 keeps the general kernel; the result still agrees.
  d <- fast_fixture(30, 1, 3, 1, seed = 70)
  W <- array(1, c(30, 30, 1))
  W[2, 7, 1] <- 2
  expect_identical(call_tarvex(d$M, d$clu, W, d$nU, d$nC),
                   call_tarvex(d$M, d$clu, array(c(W, W), c(30, 30, 2)), d$nU, d$nC))
})
