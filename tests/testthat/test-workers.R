# Parallel runs: a worker that dies gives one short error and leaves the plan
# usable; a batch-scheduler backend gives the sequential result.

test_that("a killed multisession worker gives one short error, and the next fit under the plan works", {
  skip_on_os("windows")
  skip_if_not_installed("future.apply")
  baker <- vellorinNetwork("baker")
  ref <- fitBlockmodel(baker, k = 2, nstart = 6, seed = 1, parallel = FALSE, progress = FALSE)
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  # The starts' function kills its own worker: a worker dying mid-run.
  err <- tryCatch(
    Vellorin:::withWorkerFaults(future.apply::future_lapply(1:4, function(i) {
      if (i == 1) system(paste("kill -9", Sys.getpid()))
      Sys.sleep(0.5)
      i
    })),
    error = function(e) e)
  expect_s3_class(err, "error")
  expect_false(inherits(err, "FutureError"))
  expect_match(conditionMessage(err), "^a parallel worker stopped during the starts")
  expect_match(conditionMessage(err), "running the call again works")
  expect_lt(nchar(conditionMessage(err)), 400)
  expect_true(inherits(future::plan(), "multisession"))
  again <- fitBlockmodel(baker, k = 2, nstart = 6, seed = 1, parallel = TRUE, progress = FALSE)
  expect_identical(again$partition, ref$partition)
  expect_identical(again$criteria, ref$criteria)
})

test_that("restarts on the batchtools backend are identical to the sequential run, and the network travels once", {
  skip_if_not_installed("future.batchtools")
  set.seed(4)
  sim <- plantedPartition(k = 3, sizes = 30, noise = 0.5, relations = 2)
  # The jobs run in R processes of their own, in the registry's directory:
  # give them this session's library path as absolute paths.
  libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(normalizePath(.libPaths()), collapse = .Platform$path.sep))
  on.exit(if (is.na(libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = libs), add = TRUE)
  dir <- tempfile("batchtools")
  dir.create(dir)
  # Registries are kept, to see what each job was given.
  old <- options(future.cache.path = dir, future.delete = FALSE)
  on.exit({ options(old); unlink(dir, recursive = TRUE) }, add = TRUE)
  oplan <- future::plan(future.batchtools::batchtools_local)
  on.exit(future::plan(oplan), add = TRUE)
  # A range of k: each fit's jobs leave the caller's random stream as the
  # sequential fit does (batchtools draws a seed for each registry).
  for (k in list(3, 2:4)) {
    ref <- fitBlockmodel(sim$network, k = k, nstart = 4, seed = 7, parallel = FALSE, progress = FALSE)
    fit <- fitBlockmodel(sim$network, k = k, nstart = 4, seed = 7, parallel = TRUE, progress = FALSE)
    strip <- function(f) {
      f$call <- NULL; f$timing <- NULL
      if (!is.null(f$fits)) f$fits <- lapply(f$fits, strip)
      f
    }
    expect_identical(strip(fit), strip(ref), info = paste(k, collapse = ":"))
  }
  # The network (90 x 90 x 2 doubles, 130 kB) went to the jobs in one file,
  # removed after the call: the files of each job hold none of it.
  regs <- list.files(dir, pattern = "^vellorin-starts", recursive = TRUE, include.dirs = TRUE, full.names = TRUE)
  expect_gt(length(regs), 0)
  perJob <- vapply(regs, function(r) sum(file.size(list.files(r, recursive = TRUE, full.names = TRUE))), 0)
  expect_lt(max(perJob), 60000)
  expect_length(list.files(dir, pattern = "^vellorin-job-", recursive = TRUE), 0)
})
