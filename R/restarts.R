# Running the starts, sequentially or in parallel under future.
#
# A run is a job: the network, the weights (or how to build all-ones weights
# where the starts run), the options, the start strategy with what it needs
# once per network, the given starts and one seed per generated start. Start
# s is built from its seed where it runs, so no set of starting partitions
# is ever held, and each start's result depends only on the job and s. The
# best start is the one with the lowest criterion, the first such start on
# ties, so the result is the same however the starts are split up.

checkParallel <- function(parallel) {
  if (is.null(parallel)) {
    return(requireNamespace("future", quietly = TRUE) &&
             !inherits(future::plan(), "sequential"))
  }
  if (!is.logical(parallel) || length(parallel) != 1L || is.na(parallel)) {
    stop("'parallel' must be NULL, TRUE or FALSE", call. = FALSE)
  }
  if (parallel && !requireNamespace("future", quietly = TRUE)) {
    stop("parallel restarts need the package 'future'", call. = FALSE)
  }
  parallel
}

# Weights that are all ones (one-mode) or ones between the rows and the
# columns (two-mode) travel as this recipe and are built where they are used.
defaultWeights <- function(nUnits, twoMode, R) {
  N <- sum(nUnits)
  if (!twoMode) return(array(1, c(N, N, R)))
  W <- array(0, c(N, N, R))
  W[seq_len(nUnits[1]), nUnits[1] + seq_len(nUnits[2]), ] <- 1
  W
}

# Runs starts `ids` of the job on the job's threads, a chunk of starts at a
# time: the chunk's generated starts are built natively from their seeds in
# one call (VellorinCore::buildStarts()) and the chunk is searched in one
# more (searchStarts()), so no R call is made per start; a chunk of at most
# `chunk` starts bounds the memory of the starts whatever nstart. Returns
# per start its criterion and the key of its end partition, and the best
# start of the batch (lowest criterion, then lowest start number) with its
# partition.
runBatch <- function(job, ids, onDone = function(n) NULL) {
  restore <- saveRNG()
  on.exit(restore())
  prob <- job$prob
  ctx <- job$ctx
  nGiven <- length(job$given)
  threads <- batchThreads(job$threads, length(ids))
  chunk <- max(256L, 16L * threads)
  cf <- rep(NA_real_, length(ids)); key <- rep(NA_character_, length(ids))
  seconds <- numeric(length(ids))
  best <- NULL
  for (part in split(seq_along(ids), (seq_along(ids) - 1L) %/% chunk)) {
    t0 <- proc.time()[["elapsed"]]
    s <- ids[part]
    given <- lapply(job$given[s[s <= nGiven]], nativeGroups, k = prob$k)
    generated <- s[s > nGiven] - nGiven
    starts <- if (!length(generated)) given else {
      built <- buildStarts(ctx, generated, job$seeds[generated], prob, threads)
      if (length(given)) c(given, lapply(seq_len(ncol(built)), function(j) built[, j])) else built
    }
    seconds[part] <- (proc.time()[["elapsed"]] - t0) / length(part)
    r <- searchStarts(prob, starts, min(threads, length(part)))
    cf[part] <- r$criterion; key[part] <- r$key
    seconds[part] <- seconds[part] + r$seconds
    if (!is.na(r$best) && (is.null(best) || r$criterion[r$best] < best$cf)) {
      best <- list(cf = r$criterion[r$best], clu = r$partition, id = ids[part[r$best]])
    }
    onDone(length(part))
  }
  list(ids = ids, cf = cf, key = key, seconds = seconds, best = best)
}

# Combines batch results in start order; the best is the lowest criterion,
# the lowest start number among equals.
combineBatches <- function(batches, n) {
  cf <- rep(NA_real_, n); key <- rep(NA_character_, n); seconds <- numeric(n); best <- NULL
  for (b in batches) {
    cf[b$ids] <- b$cf; key[b$ids] <- b$key; seconds[b$ids] <- b$seconds
    x <- b$best
    if (!is.null(x) && (is.null(best) || x$cf < best$cf || (x$cf == best$cf && x$id < best$id))) best <- x
  }
  list(cf = cf, key = key, seconds = seconds, best = best)
}

runStarts <- function(job, n, parallel, progress) {
  progress <- progress && requireNamespace("progressr", quietly = TRUE)
  p <- if (progress) progressr::progressor(steps = n) else function(...) NULL
  tick <- function(k) p(amount = k)
  if (!parallel) return(combineBatches(list(runBatch(job, seq_len(n), tick)), n))
  combineBatches(withWorkerFaults(runParallel(job, n, tick)), n)
}

# ---- Parallel -----------------------------------------------------------

# The job stays in each worker's memory between batches of one run, keyed by
# a token, so that it travels once per worker. Backends whose workers live
# for one future only (batchtools, callr) get one batch per worker, each
# with the job; forked workers (multicore) share the caller's memory, so
# they get small batches with the job.
workerCache <- new.env(parent = emptyenv())
runCounter <- new.env(parent = emptyenv())

workerBatch <- function(token, job, ids) {
  if (is.null(job)) {
    if (!identical(workerCache$token, token)) return(structure(list(), class = "vellorin_cache_miss"))
    job <- workerCache$job
  } else {
    job <- unpackJob(job)
    workerCache$token <- token
    workerCache$job <- job
  }
  runBatch(job, ids)
}

# The job is serialised once in the caller. Workers on this machine
# (multisession) read it from one file, all at the same time, so the caller
# does not feed each worker's socket in turn; so do the jobs of a batch
# scheduler, from the folder of their registries on the file system they
# share, instead of each job's files holding a compressed copy of it. Other
# workers get it as a raw vector (the transport copies it, it is not
# serialised again per worker). Where it arrives the all-ones weights are
# built once for all its batches.
packJob <- function(job, where = c("local", "shared", "remote")) {
  where <- match.arg(where)
  if (where == "remote") return(serialize(job, NULL, xdr = FALSE))
  dir <- if (where == "shared") schedulerFolder() else tempdir()
  path <- tempfile("vellorin-job-", tmpdir = dir, fileext = ".rds")
  saveRDS(job, path, compress = FALSE)
  structure(path, class = "vellorin_job_file")
}

unpackJob <- function(job) {
  if (inherits(job, "vellorin_job_file")) job <- readRDS(unclass(job))
  else if (is.raw(job)) job <- unserialize(job)
  job$prob <- engines[[job$prob$engine]]$arrive(job$prob, job$twoMode)
  job
}

# Splits 1..n into `parts` consecutive batches of near-equal length.
splitStarts <- function(n, parts) {
  parts <- max(1L, min(n, parts))
  unname(split(seq_len(n), ((seq_len(n) - 1L) * parts) %/% n))
}

# Batches for lasting workers: a first round of one batch per worker that
# holds about three quarters of the starts, then the rest in batches of a
# worker's share of it, each to whichever worker is free first. Each worker
# makes one or two round trips (each costs tens of milliseconds), and the
# second round evens out starts of unequal cost.
balancedBatches <- function(n, workers) {
  first <- max(1L, as.integer(floor(0.75 * n / workers)))
  nFirst <- min(workers, n %/% first)
  rest <- n - first * nFirst
  size <- max(1L, as.integer(ceiling(rest / workers)))
  sizes <- c(rep(first, nFirst), rep(size, rest %/% size), if (rest %% size) rest %% size)
  unname(split(seq_len(n), rep(seq_along(sizes), sizes)))
}

runParallel <- function(job, n, tick) {
  # Backends may draw from the caller's random stream (batchtools draws a seed
  # for each registry); it is put back, so that it stays where a sequential
  # run leaves it.
  restoreRNG <- saveRNG()
  on.exit(restoreRNG(), add = TRUE)
  workers <- max(1L, as.integer(future::nbrOfWorkers()))
  plan <- future::plan()
  persistent <- inherits(plan, "cluster") && !inherits(plan, "multicore")
  forked <- inherits(plan, "multicore")
  scheduled <- isSchedulerPlan(plan)
  batches <- if (persistent) balancedBatches(n, workers)
             else splitStarts(n, if (forked) 4L * workers else workers)
  # All-ones weights are rebuilt where the starts run instead of travelling.
  if (!forked) job$prob <- engines[[job$prob$engine]]$travel(job$prob, job$defaultWeights)
  # Forks share the caller's memory; other workers get the job serialised once.
  shipped <- if (forked) job
             else packJob(job, if (inherits(plan, "multisession")) "local" else if (scheduled) "shared" else "remote")
  if (inherits(shipped, "vellorin_job_file")) on.exit(unlink(unclass(shipped)), add = TRUE)
  # The job is the network itself, shipped on purpose once per worker (and
  # counted in the memory estimate): future's guard against large globals
  # (500 MB by default) must not refuse it.
  limit <- max(getOption("future.globals.maxSize", 0), 1.2 * as.numeric(utils::object.size(shipped)) + 1e7)
  oldLimit <- options(future.globals.maxSize = limit)
  on.exit(options(oldLimit), add = TRUE)
  # The token names this run; it draws no random number, so the caller's
  # stream stays where a sequential run leaves it.
  runCounter$n <- (runCounter$n %||% 0) + 1
  token <- paste(Sys.getpid(), format(as.numeric(Sys.time()), digits = 17), runCounter$n)
  submit <- function(ids, withJob) {
    backendStep(future::future(quote(batch(token, job, ids)), substitute = FALSE,
                               globals = list(batch = workerBatch, token = token,
                                              job = if (withJob) shipped else NULL, ids = ids),
                               packages = "Vellorin", seed = FALSE, label = "vellorin-starts"),
                submitting = TRUE)
  }
  results <- vector("list", length(batches))
  pollErrors <- integer(length(batches))
  running <- list()
  # A call that stops (a fault, an interrupt) cancels the jobs it still has
  # on a scheduler; the registry of the job that failed is kept.
  settled <- FALSE; failed <- character(0)
  on.exit(if (!settled && scheduled) cancelSchedulerJobs(lapply(running, `[[`, "f"), keep = failed), add = TRUE)
  # Set after the cancelling above, so undone after it (it needs the user).
  if (scheduled) {
    checkTemplateResources(plan)
    restoreUser <- setSchedulerUser()
    on.exit(restoreUser(), add = TRUE)
  }
  fail <- function(f, fault) {
    failed <<- f$config$reg$file.dir %||% character(0)
    stop(fault)
  }
  nextBatch <- 1L; sent <- 0L
  launch <- function() {
    b <- nextBatch
    withJob <- !persistent || sent < workers
    running[[length(running) + 1L]] <<- list(f = submit(batches[[b]], withJob), b = b)
    nextBatch <<- nextBatch + 1L
    sent <<- sent + 1L
  }
  # Polling a scheduler runs its commands (squeue and the like): not too often.
  pause <- if (scheduled) 0.2 else 0.005
  while (nextBatch <= length(batches) && length(running) < workers) launch()
  while (length(running)) {
    done <- which(vapply(running, function(r) {
      tryCatch(future::resolved(r$f), error = function(e) {
        # A scheduler's job listing can fail for a moment (a busy
        # controller): a few failed polls in a row are a fault.
        if (isSchedulerFuture(r$f) && (pollErrors[r$b] <<- pollErrors[r$b] + 1L) < 5L) return(FALSE)
        fail(r$f, asBackendFault(e, r$f))
      })
    }, NA))
    if (!length(done)) { Sys.sleep(pause); next }
    for (d in rev(done)) {
      r <- running[[d]]
      # A job that is over but left no result ended early.
      if (isSchedulerFuture(r$f) && !schedulerJobDone(r$f)) fail(r$f, schedulerJobFault(r$f))
      tryCatch(backendStep(future::result(r$f), r$f), vellorin_backend_fault = function(e) fail(r$f, e))
      running[[d]] <- NULL
      v <- future::value(r$f)
      if (inherits(v, "vellorin_cache_miss")) {
        running[[length(running) + 1L]] <- list(f = submit(batches[[r$b]], TRUE), b = r$b)
        next
      }
      results[[r$b]] <- v
      tick(length(v$ids))
    }
    while (nextBatch <= length(batches) && length(running) < workers) launch()
  }
  settled <- TRUE
  results
}

# ---- Progress -----------------------------------------------------------

# The starts signal progress through progressr; whoever shows it is the
# user's choice. Inside the user's own with_progress(), or with progressr's
# global handlers on, the signals reach those handlers and nothing else is
# set up. Otherwise (the default in an interactive session) the run is
# wrapped in with_progress() with the handlers registered by
# progressr::handlers(), so a bar still appears, and only one.
withProgress <- function(progress, expr) {
  if (!progress || !requireNamespace("progressr", quietly = TRUE) || progressShown()) return(expr)
  openProgressScope(expr)
}

# progressr shows nothing outside interactive sessions (its option
# progressr.enable is interactive()): a bar asked for (progress = TRUE under
# Rscript) is shown all the same.
openProgressScope <- function(expr) {
  op <- options(progressr.enable = TRUE)
  on.exit(options(op))
  progressr::with_progress(expr)
}

progressShown <- function() {
  if (isTRUE(progressr::handlers(global = NA))) return(TRUE)
  wp <- progressr::with_progress
  for (i in rev(seq_len(sys.nframe()))) if (identical(sys.function(i), wp)) return(TRUE)
  FALSE
}
