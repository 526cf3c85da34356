# The batch search on threads: the same fit for any number of threads and
# any plan, the threads argument, never worse than the start (both engines),
# and the native batch routine's own checks.

bm <- function(...) fitBlockmodel(..., progress = FALSE)

# Under ThreadSanitizer (tools/tsan.sh) child R processes cannot load the
# instrumented library, so the tests that start them are skipped there.
underTsan <- file.exists("/proc/self/maps") && any(grepl("libtsan", readLines("/proc/self/maps")))

set.seed(11)
oneMode <- plantedPartition(k = 3, sizes = c(7, 9, 12), noise = 1, relations = 2)$network
twoMode <- plantedPartition(k = c(2, 3), sizes = list(c(6, 8), c(4, 5, 6)), twoMode = TRUE, noise = 1)$network
oneWeights <- array(runif(length(oneMode), 0.2, 2), dim(oneMode))
twoWeights <- matrix(runif(14 * 15, 0.2, 2), 14, 15)
oneBounds <- blockBounds(lower = 0.2, upper = 1.5, type = "inside")
sparseNet <- plantedSparse(n = 300, k = 3, degree = 6, seed = 2)$network

# Every start strategy, one and two modes, weights, bounds, the diagonal
# options and the sparse engine.
threadCases <- list(
  list(label = "one-mode", args = list(oneMode, k = 3)),
  list(label = "one-mode weights same", args = list(oneMode, k = 3, weights = oneWeights, diagonal = "same")),
  list(label = "one-mode bounds seperate", args = list(oneMode, k = 3, bounds = oneBounds, diagonal = "seperate")),
  list(label = "two-mode weights", args = list(twoMode, k = c(2, 3), weights = twoWeights)),
  list(label = "two-mode bounds", args = list(twoMode, k = c(2, 3), bounds = blockBounds(upper = 1, type = "outside"))),
  list(label = "sparse", args = list(sparseNet, k = 3, engine = "sparse")))

# Fits are compared without their timings and calls (also those of the
# fits of a k range).
untimed <- function(f) {
  f$timing <- f$call <- NULL
  if (!is.null(f$fits)) f$fits <- lapply(f$fits, untimed)
  f
}
sameFit <- function(a, b) identical(untimed(a), untimed(b))

test_that("a fit is identical for 1, 2, 4 and 8 threads, over every start strategy", {
  for (cs in threadCases) for (strategy in c(Vellorin:::startStrategies)) {
    fits <- lapply(c(1L, 2L, 4L, 8L), function(th) {
      do.call(bm, c(cs$args, list(start = strategy, nstart = 9, seed = 3, threads = th)))
    })
    label <- paste(cs$label, strategy)
    for (f in fits[-1]) expect_true(sameFit(fits[[1]], f), label = label)
    expect_identical(fits[[1]]$criterion, min(fits[[1]]$criteria, na.rm = TRUE), label = label)
  }
})

test_that("a fit is identical sequentially, on threads and under multisession with 2 workers", {
  skip_if_not_installed("future")
  skip_if(underTsan, "child processes cannot load the instrumented library")
  one <- threadCases[[3]]$args
  sparse <- threadCases[[6]]$args
  ref <- list(one = do.call(bm, c(one, list(nstart = 12, seed = 4, threads = 1))),
              sparse = do.call(bm, c(sparse, list(nstart = 6, seed = 4, threads = 1))))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  par <- list(one = do.call(bm, c(one, list(nstart = 12, seed = 4, threads = 3))),
              sparse = do.call(bm, c(sparse, list(nstart = 6, seed = 4))))
  expect_true(sameFit(ref$one, par$one))
  expect_true(sameFit(ref$sparse, par$sparse))
})

test_that("'threads' must be a whole number from 1 to 1024", {
  for (bad in list(0, -2, NA, NA_integer_, 1.5, "2", 1025, c(1, 2), TRUE, Inf)) {
    expect_error(bm(oneMode, 3, nstart = 2, threads = bad), "'threads' must be NULL .* from 1 to 1024",
                 label = deparse(bad))
  }
  # A k range passes the threads on; so does the option.
  expect_error(bm(oneMode, 2:3, nstart = 2, threads = 0), "'threads'")
  withr_opt <- options(Vellorin.threads = 0.5)
  on.exit(options(withr_opt), add = TRUE)
  expect_error(bm(oneMode, 3, nstart = 2), "option 'Vellorin.threads'")
  options(Vellorin.threads = 3)
  expect_identical(Vellorin:::batchThreads(NULL, 10), 3L)
  expect_identical(Vellorin:::batchThreads(NULL, 2), 2L)
  expect_identical(Vellorin:::batchThreads(8L, 5), 5L)
  options(Vellorin.threads = NULL)
  expect_gte(Vellorin:::defaultThreads(), 1L)
  fits <- lapply(list(NULL, 2L), function(th) bm(oneMode, 2:3, nstart = 3, seed = 1, threads = th))
  expect_true(sameFit(fits[[1]], fits[[2]]))
})

test_that("a sparse fit never ends worse than its start", {
  skip_if_not_installed("Matrix")
  # The sweeps alone take this weighted 4-unit network from 24.2 to 26.56.
  A <- matrix(c(0, 2, 2, 0, 1, 0, 0, 0, 0, 3, 0, 2, 0, 4, 1, 0), 4)
  S <- methods::as(methods::as(Matrix::Matrix(A, sparse = TRUE), "generalMatrix"), "CsparseMatrix")
  Wt <- S
  Wt@x <- c(0.9, 2.4, 2.8, 2.4, 2.1, 2.1, 0.8)
  wts <- sparseWeights(Wt, absent = 1)
  start <- c(1L, 2L, 1L, 2L)
  net <- Vellorin:::prepareSparseNetwork(S, wts)
  h <- Vellorin:::sparseHandle(net$handle)
  startCf <- VellorinCore::sparseEvaluate(h, 2L, start - 1L, "ignore", "none")$criterion
  swept <- VellorinCore:::sparseOptimise(h, 2L, list(start - 1L), "ignore", "none")[[1]]$bestCf
  expect_gt(swept, startCf + 1)
  for (th in c(1L, 2L)) {
    fit <- bm(S, weights = wts, start = start, engine = "sparse", threads = th, refine = FALSE)
    expect_identical(fit$criterion, startCf)
    expect_identical(unname(fit$partition), start)
  }
  # The dense engine keeps the same start on the same network.
  dense <- bm(A, weights = as.matrix(Wt) + (A == 0), start = start, refine = FALSE)
  expect_equal(dense$criterion, startCf, tolerance = 1e-12)
  # With the exact moves both engines leave the start for the same better partition.
  moved <- bm(S, weights = wts, start = start, engine = "sparse")
  denseMoved <- bm(A, weights = as.matrix(Wt) + (A == 0), start = start)
  expect_lt(moved$criterion, startCf)
  expect_equal(moved$criterion, denseMoved$criterion, tolerance = 1e-12)
  expect_identical(moved$partition, denseMoved$partition)
})

test_that("the batch routine reports each start, its key and the best start's partition", {
  set.seed(5)
  N <- 30L; M <- array(rpois(N * N * 2, 3) + 0, c(N, N, 2)); W <- array(runif(N * N * 2), dim(M))
  starts <- lapply(1:7, function(s) c(0:2, sample.int(3, N - 3, TRUE) - 1L))
  one <- VellorinCore::searchBatch(M, W, N, 3L, "seperate", "none", NULL, starts, TRUE, 1L)
  four <- VellorinCore::searchBatch(M, W, N, 3L, "seperate", "none", NULL, starts, TRUE, 4L)
  asMatrix <- VellorinCore::searchBatch(M, W, N, 3L, "seperate", "none", NULL, do.call(cbind, starts), TRUE, 3L)
  one$seconds <- four$seconds <- asMatrix$seconds <- NULL
  expect_identical(one, four)
  expect_identical(one, asMatrix)
  expect_identical(one$best, which.min(one$criterion))
  expect_identical(one$criterion[one$best], critFunction(M, one$partition, W, 3L, N, "seperate"))
  expect_identical(one$key[one$best], VellorinCore:::partitionKey(one$partition))
  expect_true(all(one$sweeps >= 1L) && all(one$moves >= 0L))
  # Each start's criterion is never above its start's.
  startCf <- vapply(starts, function(s) critFunction(M, s, W, 3L, N, "seperate"), 0)
  expect_true(all(one$criterion <= startCf))
  # Without refine no start makes a move.
  plain <- VellorinCore::searchBatch(M, W, N, 3L, "seperate", "none", NULL, starts, FALSE, 2L)
  expect_identical(plain$moves, rep(0L, 7))
  # Starts the search cannot score come back as NA, with no best.
  nan <- VellorinCore::searchBatch(M * NaN, W, N, 3L, "same", "none", NULL, starts[1:2], TRUE, 2L)
  expect_identical(nan$criterion, c(NA_real_, NA_real_))
  expect_identical(nan$best, NA_integer_)
  expect_null(nan$partition)
})

test_that("the batch routine refuses hostile arguments with an error, never a crash", {
  N <- 6L; M <- array(rnorm(N * N), c(N, N, 1)); W <- M * 0 + 1
  ok <- list(c(0L, 1L, 0L, 1L, 0L, 1L))
  call <- function(network = M, weights = W, nUnits = N, nGroups = 2L, diagonal = "ignore",
                   border = "none", bounds = NULL, starts = ok, refine = TRUE, threads = 1L) {
    VellorinCore::searchBatch(network, weights, nUnits, nGroups, diagonal, border, bounds, starts,
                              refine, threads)
  }
  cases <- list(
    list(args = list(threads = 0L), error = "'threads'"),
    list(args = list(threads = 1025L), error = "'threads'"),
    list(args = list(threads = NA_integer_), error = "'threads'"),
    list(args = list(network = matrix(1, 6, 6)), error = "'network'"),
    list(args = list(network = "a"), error = "'network'"),
    list(args = list(network = new.env()), error = "'network'"),
    list(args = list(weights = W[1:5, , , drop = FALSE]), error = "'weights'"),
    list(args = list(weights = NULL), error = "'weights'"),
    list(args = list(nUnits = 5L), error = "'nUnits'"),
    list(args = list(nUnits = c(3L, 3L)), error = "one entry per mode"),
    list(args = list(nUnits = NA_integer_), error = "'nUnits'"),
    list(args = list(nUnits = 6), error = "'nUnits'"),
    list(args = list(nGroups = 7L), error = "more groups than units"),
    list(args = list(nGroups = 0L), error = "'nGroups'"),
    list(args = list(nGroups = integer(0)), error = "'nGroups'"),
    list(args = list(diagonal = "diag"), error = "'diagonal'"),
    list(args = list(border = "inside"), error = "bounds"),
    list(args = list(border = "inside", bounds = list(lower = 1, upper = 2)), error = "wrong length"),
    list(args = list(border = "inside", bounds = list(lower = array(0, c(2, 2, 1)))), error = "'upper' is missing"),
    list(args = list(border = "inside", bounds = list(lower = "a", upper = "b")), error = "numeric"),
    list(args = list(starts = list(c(0L, 1L))), error = "start 1"),
    list(args = list(starts = list(as.numeric(ok[[1]]))), error = "start 1"),
    list(args = list(starts = list(ok[[1]], c(0L, 1L, 0L, 1L, 0L, 2L))), error = "start 2, unit 6"),
    list(args = list(starts = list(c(0L, 1L, NA, 1L, 0L, 1L))), error = "unit 3"),
    list(args = list(starts = list(c(0L, 1L, -1L, 1L, 0L, 1L))), error = "unit 3"),
    list(args = list(starts = "x"), error = "'starts' must be a list"),
    list(args = list(starts = matrix(0L, 5, 2)), error = "one row per unit"),
    list(args = list(network = methods::new("externalptr")), error = "handle"))
  for (cs in cases) {
    expect_error(do.call(call, cs$args), cs$error, label = paste(names(cs$args), collapse = ","))
  }
  # Two modes: a unit of mode 2 in a group of mode 1.
  expect_error(call(nUnits = c(3L, 3L), nGroups = c(2L, 2L), starts = list(c(0L, 1L, 0L, 2L, 3L, 0L))),
               "unit 6 is not in a group of its mode")
  # The arguments are left as they were.
  before <- ok[[1]]
  r <- call()
  expect_identical(ok[[1]], before)
  expect_length(r$partition, N)
})

test_that("an allocation failure on a thread reaches R as the out-of-memory error", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("prlimit") == "", "prlimit is not available")
  skip_if(underTsan || any(grepl("libasan", readLines("/proc/self/maps"))), "running under a sanitizer")
  # The child caps its address space just above what it holds once the
  # network is built: the threads' tables of the exact moves (units x groups
  # per table, 1,000 groups) cannot be allocated.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(Vellorin)",
    "set.seed(1); N <- 1500L; M <- array(rnorm(N * N), c(N, N, 1)); W <- M * 0 + 1",
    "starts <- lapply(1:4, function(s) rep(0:999, length.out = N))",
    "small <- VellorinCore::searchBatch(M[1:20, 1:20, , drop = FALSE], W[1:20, 1:20, , drop = FALSE], 20L, 2L, 'ignore', 'none', NULL, list(rep(0:1, 10)), TRUE, 2L)",
    "size <- as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmSize:', readLines('/proc/self/status'), value = TRUE))) * 1024",
    "system(sprintf('prlimit --pid %d --as=%.0f:', Sys.getpid(), size + 40 * 2^20 + 2 * 8 * N^2))",
    "msg <- tryCatch({ VellorinCore::searchBatch(M, W, N, 1000L, 'ignore', 'none', NULL, starts, TRUE, 2L); 'no error' },",
    "                error = conditionMessage)",
    "cat('message:', msg, '\\n')",
    "system(sprintf('prlimit --pid %d --as=unlimited:', Sys.getpid()))",
    "again <- VellorinCore::searchBatch(M[1:20, 1:20, , drop = FALSE], W[1:20, 1:20, , drop = FALSE], 20L, 2L, 'ignore', 'none', NULL, list(rep(0:1, 10)), TRUE, 2L)",
    "again$seconds <- small$seconds <- NULL",
    "cat('after:', identical(again, small), '\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  unlink(script)
  expect_true(any(grepl("^message: searchBatch: out of memory while searching from the starts", out)),
              info = paste(out, collapse = "\n"))
  expect_true(any(out == "after: TRUE "), info = paste(out, collapse = "\n"))
})

test_that("SIGINT stops a threaded batch, and the session goes on", {
  skip_on_os("windows")
  skip_if(underTsan, "child processes cannot load the instrumented library")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(Vellorin)",
    "set.seed(1); N <- 1200L; M <- array(rnorm(N * N), c(N, N, 1)); W <- M * 0 + 1",
    "starts <- lapply(1:400, function(s) sample(rep(0:19, length.out = N)))",
    "system(sprintf('(sleep 1; kill -INT %d) >/dev/null 2>&1 &', Sys.getpid()))",
    "t0 <- Sys.time()",
    "got <- tryCatch({ VellorinCore::searchBatch(M, W, N, 20L, 'ignore', 'none', NULL, starts, TRUE, 4L); 'returned' },",
    "                interrupt = function(e) 'interrupted')",
    "cat(got, format(as.numeric(difftime(Sys.time(), t0, units = 'secs')) < 3), '\\n')",
    "r <- VellorinCore::searchBatch(M[1:20, 1:20, , drop = FALSE], W[1:20, 1:20, , drop = FALSE], 20L, 2L, 'ignore', 'none', NULL, list(rep(0:1, 10)), TRUE, 2L)",
    "cat('after:', length(r$partition), '\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  unlink(script)
  expect_true(any(out == "interrupted TRUE "), info = paste(out, collapse = "\n"))
  expect_true(any(out == "after: 20 "), info = paste(out, collapse = "\n"))
})

test_that("the package loads only against the kernel headers it was built with", {
  path <- system.file("headers-version", package = "Vellorin")
  expect_true(nzchar(path))
  expect_identical(as.integer(readLines(path)), VellorinCore::headersVersion())
  other <- tempfile()
  writeLines(as.character(VellorinCore::headersVersion() + 1L), other)
  expect_error(Vellorin:::checkHeadersVersion(other, VellorinCore::headersVersion()),
               "built against the kernel headers of VellorinCore version .*reinstall Vellorin")
  expect_true(Vellorin:::checkHeadersVersion(path, VellorinCore::headersVersion()))
  expect_true(Vellorin:::checkHeadersVersion("", 1L))
})
