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

test_that("restarts on the batchtools backend are identical to the sequential run", {
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("future.apply")
  sim <- plantedPartition(k = 3, sizes = 8, noise = 0.5, relations = 2)
  ref <- fitBlockmodel(sim$network, k = 3, nstart = 4, seed = 7, parallel = FALSE, progress = FALSE)
  # The jobs run in R processes of their own, in the registry's directory:
  # give them this session's library path as absolute paths.
  libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  on.exit(if (is.na(libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = libs), add = TRUE)
  dir <- tempfile("batchtools")
  dir.create(dir)
  old <- options(future.cache.path = dir)
  on.exit({ options(old); unlink(dir, recursive = TRUE) }, add = TRUE)
  oplan <- future::plan(future.batchtools::batchtools_local)
  on.exit(future::plan(oplan), add = TRUE)
  fit <- fitBlockmodel(sim$network, k = 3, nstart = 4, seed = 7, parallel = TRUE, progress = FALSE)
  fit$call <- ref$call <- NULL
  fit$timing <- ref$timing <- NULL
  expect_identical(fit, ref)
})
