# Regressions found by the fuzz campaign (tests/fuzz): each case once crashed,
# hung, leaked or misbehaved; here it gets the behaviour the library chose.

net <- function(N = 3L, R = 1L) array(as.double(seq_len(N * N * R)), c(N, N, R))

callTarvex <- function(a) do.call(.Call, c(list("_Vellorin_tarvex"), unname(a),
                                           list(PACKAGE = "Vellorin")))
callMeans <- function(a) do.call(.Call, c(list("_Vellorin_meanByBlocks"), unname(a),
                                          list(PACKAGE = "Vellorin")))
callCrit <- function(a) do.call(.Call, c(list("_Vellorin_critFunction"), unname(a),
                                         list(PACKAGE = "Vellorin")))

# Valid argument lists of the three routines on one small problem, with
# bounds that do not bind.
validArgs <- function(M = net(), diagonal = "seperate", borderType = "inside") {
  K <- 2L; R <- dim(M)[3]
  lo <- array(-1e6, c(K, K, R)); up <- array(1e6, c(K, K, R))
  slo <- matrix(-1e6, K, R); sup <- matrix(1e6, K, R)
  W <- array(1, dim(M))
  list(
    tarvex = list(M = M, clu = c(0L, 0L, 1L), weights = W, nUnitsInModes = 3L,
                  nClustersInModes = 2L, diagonal = diagonal, borderType = borderType,
                  bordersMatLower = lo, bordersMatUpper = up,
                  bordersSeperateLower = slo, bordersSeperateUpper = sup),
    meanByBlocks = list(M = M, clu = c(0L, 0L, 1L), nClusters = K, nUnitsInModes = 3L,
                        diagonal = diagonal, borderType = borderType,
                        bordersMatLower = lo, bordersMatUpper = up,
                        bordersSeperateLower = slo, bordersSeperateUpper = sup),
    critFunction = list(M = M, clu = c(0L, 0L, 1L), weights = W, nClusters = K,
                        nUnitsInModes = 3L, diagonal = diagonal, borderType = borderType,
                        bordersMatLower = lo, bordersMatUpper = up,
                        bordersSeperateLower = slo, bordersSeperateUpper = sup))
}
callers <- list(tarvex = callTarvex, meanByBlocks = callMeans, critFunction = callCrit)

# R's coercion of an argument warns for a double outside the int range and
# for a complex number with an imaginary part.  With a tryCatch() on warnings
# or options(warn = 2), R leaves the routine by a long jump from inside that
# coercion.  That jump used to skip the release of the arguments converted
# before it: an integer network coerced to doubles stayed protected for the
# rest of the session, so every such call leaked a copy of the network.
coercionWarnings <- list(
  list(arg = "M", value = function(a) a$M + 0i + 1i, warning = "imaginary parts discarded in coercion"),
  list(arg = "clu", value = function(a) c(0, 0, 1e10), warning = "NAs introduced by coercion to integer range"),
  list(arg = "weights", value = function(a) a$weights + 1i, warning = "imaginary parts discarded in coercion"),
  list(arg = "nUnitsInModes", value = function(a) 3e10, warning = "NAs introduced by coercion to integer range"),
  list(arg = "nClustersInModes", value = function(a) 2e10, warning = "NAs introduced by coercion to integer range"),
  list(arg = "nClusters", value = function(a) 2e10, warning = "NAs introduced by coercion to integer range"),
  list(arg = "bordersMatLower", value = function(a) a$bordersMatLower + 1i, warning = "imaginary parts discarded in coercion"),
  list(arg = "bordersMatUpper", value = function(a) a$bordersMatUpper + 1i, warning = "imaginary parts discarded in coercion"),
  list(arg = "bordersSeperateLower", value = function(a) a$bordersSeperateLower + 1i, warning = "imaginary parts discarded in coercion"),
  list(arg = "bordersSeperateUpper", value = function(a) a$bordersSeperateUpper + 1i, warning = "imaginary parts discarded in coercion"))

test_that("a coercion warning that ends the call leaves the session as it was", {
  for (routine in names(callers)) {
    good <- validArgs()[[routine]]
    f <- callers[[routine]]
    expected <- f(good)
    for (cw in coercionWarnings) {
      if (!cw$arg %in% names(good)) next
      bad <- good
      bad[[cw$arg]] <- cw$value(good)
      label <- paste(routine, cw$arg)
      caught <- tryCatch(f(bad), warning = function(w) conditionMessage(w))
      expect_identical(caught, cw$warning, label = label)
      old <- options(warn = 2)
      err <- tryCatch(f(bad), error = function(e) conditionMessage(e))
      options(old)
      expect_match(err, cw$warning, fixed = TRUE, label = label)
      expect_identical(f(good), expected, label = label)
    }
  }
})

test_that("a call left through a coercion warning does not keep its converted network", {
  M <- array(1L, c(150L, 150L, 4L))  # integer: the routine works on a double copy
  args <- list(
    tarvex = list(M, c(0, 1e10), M, 150L, 1L, "same", "none", NULL, NULL, NULL, NULL),
    meanByBlocks = list(M, c(0, 1e10), 1L, 150L, "same", "none", NULL, NULL, NULL, NULL),
    critFunction = list(M, c(0, 1e10), M, 1L, 150L, "same", "none", NULL, NULL, NULL, NULL))
  for (routine in names(args)) {
    f <- function() do.call(.Call, c(list(paste0("_Vellorin_", routine)), args[[routine]],
                                     list(PACKAGE = "Vellorin")))
    tryCatch(f(), warning = function(w) NULL)
    before <- gc()["Vcells", "used"]
    for (k in 1:20) tryCatch(f(), warning = function(w) NULL)
    after <- gc()["Vcells", "used"]
    # Each leaked copy would hold 90000 doubles (1.8 million over 20 calls).
    expect_lt(after - before, 200000, label = routine)
  }
})

# A network without relations has no cells, so neither its number of units
# nor the block-means cube (K x K x 0) limits the number of groups; the
# optimisation still keeps one size per group and tries every group for
# every unit.  nClustersInModes = .Machine$integer.max used to allocate 8 GB
# and run for minutes before failing in the repair.
test_that("a huge number of groups is refused also for a network without relations", {
  tooMany <- list(
    list(M = array(0, c(4L, 4L, 0L)), K = .Machine$integer.max, units = 4L),
    list(M = array(0, c(4L, 4L, 0L)), K = 20000L, units = 4L),
    list(M = array(0, c(100000L, 100000L, 0L)), K = 50000L, units = 100000L))
  for (case in tooMany) {
    msg <- sprintf(paste0("Invalid argument: %i clusters for %i units; the block means ",
                          "of so many empty groups would not fit in memory"),
                   case$K, dim(case$M)[1])
    clu <- c(0L, 1L, 1L, 0L)
    expect_error(callTarvex(list(case$M, clu, case$M, case$units, case$K, "same", "none",
                                 NULL, NULL, NULL, NULL)), msg, fixed = TRUE)
    expect_error(callMeans(list(case$M, clu, case$K, case$units, "same", "none",
                                NULL, NULL, NULL, NULL)), msg, fixed = TRUE)
    expect_error(callCrit(list(case$M, clu, case$M, case$K, case$units, "same", "none",
                               NULL, NULL, NULL, NULL)), msg, fixed = TRUE)
  }
  # A modest number of groups is still served.
  M0 <- array(0, c(4L, 4L, 0L))
  res <- callMeans(list(M0, c(0L, 1L, 1L, 0L), 3L, 4L, "same", "none", NULL, NULL, NULL, NULL))
  expect_identical(dim(res$meansByBlocs), c(3L, 3L, 0L))
  expect_identical(callCrit(list(M0, c(0L, 1L, 1L, 0L), M0, 3L, 4L, "same", "none",
                                 NULL, NULL, NULL, NULL)), 0)
})

# Arguments are converted strictly in argument order, so of two bad arguments
# the first is reported.  nClusters (an int) and the diagonal word of
# meanByBlocks (a string by value) used to be converted only when the
# operation was called, after all later arguments: a bad nUnitsInModes,
# diagonal or borderType was then reported instead of a bad nClusters, and a
# bad borderType instead of a bad diagonal of meanByBlocks.
test_that("of two arguments that fail to convert, the first in order is reported", {
  badValue <- list(
    M = list("x", "Not compatible with requested type: [type=character; target=double]."),
    clu = list(NULL, "Not compatible with requested type: [type=NULL; target=integer]."),
    weights = list(list(), "Not compatible with requested type: [type=list; target=double]."),
    nClusters = list(c(1L, 2L), "Expecting a single value: [extent=2]."),
    nUnitsInModes = list("a", "Not compatible with requested type: [type=character; target=integer]."),
    nClustersInModes = list(list(1), "Not compatible with requested type: [type=list; target=integer]."),
    diagonal = list(1, "Expecting a single string value: [type=double; extent=1]."),
    borderType = list(c("a", "b"), "Expecting a single string value: [type=character; extent=2]."))
  for (routine in names(callers)) {
    good <- validArgs()[[routine]]
    convertible <- intersect(names(good), names(badValue))
    for (i in seq_along(convertible)) {
      for (j in seq_along(convertible)[-seq_len(i)]) {
        a <- convertible[i]; b <- convertible[j]
        bad <- good
        bad[a] <- list(badValue[[a]][[1]])
        bad[b] <- list(badValue[[b]][[1]])
        reported <- tryCatch(callers[[routine]](bad), error = conditionMessage)
        expect_identical(reported, badValue[[a]][[2]], label = paste(routine, a, "and", b))
      }
    }
  }
})
