# Restarts as jobs of a Slurm cluster, through future.batchtools with the
# package's template: fits identical to the sequential ones, and jobs that end
# early (time limit, cancelled, never submitted) each end the call with a
# short error that names the cause, after which the session fits again. They
# run where a cluster answers: `bash tools/slurm-local.sh start` starts one on
# this machine and `eval "$(bash tools/slurm-local.sh env)"` points Slurm's
# commands at it and sets VELLORIN_SLURM.

skipWithoutSlurm <- function() {
  skip_if(!nzchar(Sys.getenv("VELLORIN_SLURM")), "no Slurm cluster: VELLORIN_SLURM is unset")
  skip_if_not_installed("future.batchtools")
  skip_if(!nzchar(Sys.which("sinfo")) || system2("sinfo", "-h", stdout = FALSE, stderr = FALSE) != 0,
          "no Slurm cluster answers sinfo")
}

# Gives the jobs this session's library path (absolute), a folder of their own
# for the registries (attribute "dir") and a Slurm plan with the package's
# template; returns a function that undoes it.
useSlurm <- function(resources = list(), workers = 2) {
  libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(normalizePath(.libPaths()), collapse = .Platform$path.sep))
  dir <- tempfile("slurm-registries")
  dir.create(dir)
  old <- options(future.cache.path = dir)
  oplan <- slurmPlan(resources, workers)
  structure(function() {
    future::plan(oplan)
    options(old)
    unlink(dir, recursive = TRUE)
    if (is.na(libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = libs)
  }, dir = dir)
}

# Sets a Slurm plan with the package's template; returns the plan before.
slurmPlan <- function(resources = list(), workers = 2) {
  future::plan(future.batchtools::batchtools_slurm, workers = workers,
               template = system.file("batchtools", "slurm.tmpl", package = "Vellorin"),
               resources = utils::modifyList(list(walltime = 600, memory = 500, ncpus = 1), resources))
}

# The fit without what differs between runs: the call and the timings, also
# of the fits of a range of k.
withoutTimes <- function(fit) {
  fit$call <- NULL
  fit$timing <- NULL
  if (!is.null(fit$fits)) fit$fits <- lapply(fit$fits, withoutTimes)
  fit
}

# The jobs the cluster still has for the starts.
startJobs <- function() {
  system2("squeue", c("-h", "-n", "vellorin-starts", "-o", "%i"), stdout = TRUE)
}

test_that("fits on Slurm jobs are identical to the sequential ones, also with USER unset or naming another user", {
  skipWithoutSlurm()
  set.seed(3)
  one <- plantedPartition(k = 3, sizes = 12, noise = 0.5, relations = 2)$network
  two <- plantedPartition(k = c(2, 3), sizes = list(8, 6), twoMode = TRUE, noise = 0.4)$network
  holes <- one
  holes[sample(length(holes), 40)] <- NA
  cases <- list(
    list(what = "one-mode, USER unset", net = one, args = list(k = 3, nstart = 6), user = ""),
    list(what = "one-mode, USER another user's", net = one, args = list(k = 3, nstart = 6), user = "someone-else"),
    list(what = "two-mode", net = two, args = list(k = c(2, 3), nstart = 5, twoMode = TRUE)),
    list(what = "a range of k", net = one, args = list(k = 2:4, nstart = 4)),
    list(what = "na.rm", net = holes, args = list(k = 3, nstart = 5, na.rm = TRUE)))
  undo <- useSlurm(workers = 3)
  on.exit(undo(), add = TRUE)
  dir <- attr(undo, "dir")
  user <- Sys.getenv("USER", unset = NA)
  on.exit(if (is.na(user)) Sys.unsetenv("USER") else Sys.setenv(USER = user), add = TRUE)
  for (cs in cases) {
    args <- c(list(cs$net), cs$args, list(seed = 11, progress = FALSE))
    ref <- do.call(fitBlockmodel, c(args, parallel = FALSE))
    if (identical(cs$user, "")) Sys.unsetenv("USER")
    if (!is.null(cs$user) && nzchar(cs$user)) Sys.setenv(USER = cs$user)
    fit <- do.call(fitBlockmodel, c(args, parallel = TRUE))
    expect_identical(withoutTimes(fit), withoutTimes(ref), info = cs$what)
    # The package sets USER for the call only.
    if (identical(cs$user, "")) expect_identical(Sys.getenv("USER", unset = NA), NA_character_, info = cs$what)
    if (!is.null(cs$user) && nzchar(cs$user)) expect_identical(Sys.getenv("USER"), cs$user, info = cs$what)
    if (is.na(user)) Sys.unsetenv("USER") else Sys.setenv(USER = user)
  }
  # Registries of finished calls are removed, and so are the job files.
  expect_length(list.files(dir, pattern = "^vellorin-starts", recursive = TRUE, include.dirs = TRUE), 0)
  expect_length(list.files(dir, pattern = "^vellorin-job-", recursive = TRUE), 0)
})

test_that("a job past its walltime, a cancelled job and one asking for too many CPUs each end the call with the cause, and the next call fits", {
  skipWithoutSlurm()
  cpus <- max(as.integer(system2("sinfo", c("-h", "-o", "%c"), stdout = TRUE)))
  set.seed(1)
  long <- plantedPartition(k = 5, sizes = 300, noise = 1)$network
  baker <- vellorinNetwork("baker")
  ref <- fitBlockmodel(baker, k = 3, nstart = 4, seed = 2, parallel = FALSE, progress = FALSE)
  # Cancels the first running job of the starts a moment after it starts.
  cancelFirst <- function() {
    system(paste("bash -c 'for i in $(seq 1 200); do id=$(squeue -h -t R -n vellorin-starts -o %i | head -n 1);",
                 "[ -n \"$id\" ] && { sleep 2; scancel $id; exit; }; sleep 0.5; done' >/dev/null 2>&1 &"))
  }
  cases <- list(
    list(what = "walltime", resources = list(walltime = 60),
         cause = "Slurm job [0-9_]+ ended TIMEOUT.*time limit", kept = TRUE, again = "running the call again works"),
    list(what = "cancelled", resources = list(), before = cancelFirst,
         cause = "Slurm job [0-9_]+ ended CANCELLED.*was cancelled", kept = TRUE, again = "running the call again works"),
    list(what = "too many CPUs", resources = list(ncpus = cpus + 1L),
         cause = "was not submitted: sbatch: error: .*(processors|node configuration)", kept = FALSE,
         again = "fix what the submission said .* and run the call again"),
    list(what = "no memory", resources = list(memory = NA),
         cause = "was not submitted: .*resources 'memory' must be MB per CPU", kept = FALSE,
         again = "Fix the plan's resources .* and run the call again", quiet = TRUE))
  faultCase <- function(cs) {
    undo <- useSlurm(cs$resources, workers = 2)
    on.exit(undo())
    dir <- attr(undo, "dir")
    if (!is.null(cs$before)) cs$before()
    t0 <- Sys.time()
    # Two jobs of many starts each: far longer than any limit here.
    stderrText <- utils::capture.output(
      err <- tryCatch(fitBlockmodel(long, k = 5, nstart = 20000, seed = 1, progress = FALSE),
                      error = function(e) e), type = "message")
    took <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
    msg <- if (inherits(err, "error")) conditionMessage(err) else ""
    info <- paste(cs$what, msg)
    expect_s3_class(err, "error")
    expect_false(inherits(err, "FutureError"), info = info)
    expect_lt(took, 120)
    expect_match(msg, cs$cause, info = info)
    expect_match(msg, cs$again, info = info)
    # Nothing beside the error (such as brew's "Error in eval").
    if (isTRUE(cs$quiet)) expect_false(any(grepl("Error in", stderrText)), info = info)
    expect_false(grepl("run out of memory", msg), info = info)
    # The call's other job is cancelled.
    Sys.sleep(2)
    expect_length(startJobs(), 0)
    # Only the registry of the job that failed is kept, named in the message,
    # with the job's log, whose last lines the message quotes.
    regs <- list.files(dir, pattern = "^vellorin-starts", recursive = TRUE, include.dirs = TRUE, full.names = TRUE)
    if (cs$kept) {
      expect_length(regs, 1)
      expect_true(grepl(regs[1], msg, fixed = TRUE), info = info)
      expect_match(msg, "Its log ends:\n.*\\*\\*\\* JOB", info = info)
    } else {
      expect_length(regs, 0)
    }
    # The session fits again, under a plan the jobs can run on.
    slurmPlan(workers = 2)
    again <- fitBlockmodel(baker, k = 3, nstart = 4, seed = 2, progress = FALSE)
    expect_identical(withoutTimes(again), withoutTimes(ref), info = cs$what)
  }
  for (cs in cases) faultCase(cs)
  # Nothing of the cluster is left behind for the tests that follow.
  expect_false(inherits(future::plan(), "batchtools"))
})

test_that("Slurm's line in a job's log gives the job's state", {
  lines <- list(
    list(log = "slurmstepd: error: *** JOB 12 ON node1 CANCELLED AT 2026-12-26T05:26:15 DUE TO TIME LIMIT ***", state = "TIMEOUT"),
    list(log = "slurmstepd-n: error: *** JOB 9 ON n CANCELLED AT 2026-12-26T05:26:15 ***", state = "CANCELLED"),
    list(log = c("x", "slurmstepd: error: *** JOB 3 ON n CANCELLED AT 2026-01-01T00:00:00 DUE TO NODE FAILURE, SEE SLURMCTLD LOG FOR DETAILS ***"),
         state = "NODE_FAIL"),
    list(log = c("Loading required package: Vellorin", "Error: no more memory"), state = NULL))
  for (cs in lines) expect_identical(Vellorin:::logJobState(cs$log), cs$state, info = cs$log[length(cs$log)])
})

test_that("an interrupt cancels the call's jobs and removes their registries", {
  skipWithoutSlurm()
  skip_if_not_installed("processx")
  dir <- tempfile("slurm-registries")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(Vellorin)",
    sprintf("options(future.cache.path = '%s')", dir),
    "future::plan(future.batchtools::batchtools_slurm, workers = 2,",
    "  template = system.file('batchtools', 'slurm.tmpl', package = 'Vellorin'),",
    "  resources = list(walltime = 600, memory = 500, ncpus = 1))",
    "set.seed(1); M <- plantedPartition(k = 5, sizes = 300, noise = 1)$network",
    "cat('ready\\n')",
    "out <- tryCatch({ fitBlockmodel(M, k = 5, nstart = 20000, seed = 1, progress = FALSE); 'finished' },",
    "                interrupt = function(i) 'caught')",
    "cat(out, '\\n')"), script)
  libs <- paste(normalizePath(.libPaths()), collapse = .Platform$path.sep)
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                             stdout = "|", stderr = "2>&1", cleanup = TRUE,
                             env = c("current", R_LIBS = libs))
  on.exit(p$kill(), add = TRUE)
  # Waits up to `timeout` seconds for `ok()`.
  waitFor <- function(ok, timeout) {
    end <- Sys.time() + timeout
    while (Sys.time() < end) { if (ok()) return(TRUE); Sys.sleep(0.5) }
    ok()
  }
  running <- function() length(system2("squeue", c("-h", "-t", "R", "-n", "vellorin-starts", "-o", "%i"), stdout = TRUE))
  expect_true(waitFor(function() running() == 2L, 90))
  Sys.sleep(1)
  p$interrupt()
  lines <- character(0)
  caught <- waitFor(function() { lines <<- c(lines, p$read_output_lines()); any(grepl("^caught", lines)) }, 20)
  expect_true(caught, info = paste(lines, collapse = "\n"))
  expect_true(waitFor(function() length(startJobs()) == 0L, 15))
  expect_length(list.files(dir, pattern = "^vellorin-starts", recursive = TRUE, include.dirs = TRUE), 0)
})

test_that("the template takes walltimes in seconds or as Slurm times and refuses bad resources", {
  skip_if_not_installed("brew")
  tmpl <- system.file("batchtools", "slurm.tmpl", package = "Vellorin")
  brewed <- function(resources) {
    env <- list2env(list(resources = resources, job.name = "j", log.file = "j.log", uri = "j.rds"))
    out <- tempfile()
    on.exit(unlink(out))
    # brew reports a template's error on standard error and returns it.
    utils::capture.output(res <- brew::brew(tmpl, output = out, envir = env), type = "message")
    if (inherits(res, "try-error")) stop(res)
    readLines(out)
  }
  ok <- list(
    list(resources = list(), lines = c("--time=60", "--mem-per-cpu=4000", "--cpus-per-task=1", "--no-requeue")),
    list(resources = list(walltime = 61, memory = 300.5, ncpus = 4), lines = c("--time=2", "--mem-per-cpu=301", "--cpus-per-task=4")),
    list(resources = list(walltime = "01:00:00"), lines = "--time=01:00:00"),
    list(resources = list(walltime = "2-12:00:00", partition = "long"), lines = c("--time=2-12:00:00", "--partition=long")))
  for (cs in ok) {
    out <- brewed(cs$resources)
    for (l in cs$lines) expect_true(any(grepl(paste0("^#SBATCH ", l, "$"), out)), info = l)
  }
  bad <- list(
    list(resources = list(walltime = "1h"), msg = "'walltime' must be seconds"),
    list(resources = list(walltime = -5), msg = "'walltime' must be seconds"),
    list(resources = list(memory = NA), msg = "'memory' must be MB per CPU"),
    list(resources = list(ncpus = 1.5), msg = "'ncpus' must be a whole number"))
  for (cs in bad) expect_error(brewed(cs$resources), cs$msg)
  # The same resources are refused before any job is brewed, under the package's template.
  skip_if_not_installed("future.batchtools")
  for (cs in bad) {
    plan <- future::tweak(future.batchtools::batchtools_slurm, template = tmpl, resources = cs$resources)
    expect_error(Vellorin:::checkTemplateResources(plan), paste0("not submitted: resources ", cs$msg), info = cs$msg)
  }
  other <- future::tweak(future.batchtools::batchtools_slurm, template = tempfile(), resources = list(memory = NA))
  expect_null(Vellorin:::checkTemplateResources(other))
})

test_that("USER naming another user, or unset, is set to this session's user for the call", {
  user <- Sys.getenv("USER", unset = NA)
  on.exit(if (is.na(user)) Sys.unsetenv("USER") else Sys.setenv(USER = user), add = TRUE)
  me <- Sys.info()[["effective_user"]]
  for (before in c("someone-else", NA)) {
    if (is.na(before)) Sys.unsetenv("USER") else Sys.setenv(USER = before)
    undo <- Vellorin:::setSchedulerUser()
    expect_identical(Sys.getenv("USER"), me)
    undo()
    expect_identical(Sys.getenv("USER", unset = NA), before)
  }
})
