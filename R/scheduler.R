# Starts that run as jobs of a batch scheduler (future.batchtools' plans, such
# as batchtools_slurm): where the job's file goes, the user name the
# scheduler's job listing needs, what a job that ended early went through,
# and cancelling the jobs of a call that stops.

isSchedulerPlan <- function(plan = future::plan()) inherits(plan, "batchtools")

isSchedulerFuture <- function(f) inherits(f, "BatchtoolsFuture")

# The folder that holds the registries (option future.cache.path, ".future"
# in the working directory by default): the jobs read their files there, so it
# is on a file system they see. The call's job file goes there too.
schedulerFolder <- function() {
  root <- getOption("future.cache.path", ".future")
  dir.create(root, recursive = TRUE, showWarnings = FALSE)
  normalizePath(root, mustWork = TRUE)
}

# batchtools lists a user's jobs with `squeue --user=$USER` (and the like for
# other schedulers); where USER is unset (usual in containers) it finds none,
# and where it names another user (what `su` without `-` leaves) it lists
# that user's jobs: either way it takes running or finished jobs for lost
# ones. Sets USER to the user this session runs as for the call; returns a
# function that undoes it.
setSchedulerUser <- function() {
  old <- Sys.getenv("USER", unset = NA)
  me <- Sys.info()[["effective_user"]]
  if (identical(old, me)) return(function() invisible(NULL))
  Sys.setenv(USER = me)
  function() if (is.na(old)) Sys.unsetenv("USER") else Sys.setenv(USER = old)
}

# The resources of a plan that uses the package's Slurm template, checked
# as the template checks them, before any job is brewed (the template's own
# error would come with brew's stray "Error in eval" on stderr).
checkTemplateResources <- function(plan) {
  args <- formals(plan)
  template <- tryCatch(eval(args$template), error = function(e) NULL)
  own <- system.file("batchtools", "slurm.tmpl", package = "Vellorin")
  if (!is.character(template) || length(template) != 1L || !nzchar(own) ||
      !identical(normalizePath(template, mustWork = FALSE), normalizePath(own))) return(invisible())
  res <- tryCatch(eval(args$resources), error = function(e) NULL)
  if (!is.list(res)) return(invisible())
  positive <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x) && x > 0
  bad <- if (!is.null(res$memory) && !positive(res$memory)) "resources 'memory' must be MB per CPU, a positive number"
         else if (!is.null(res$ncpus) && !(positive(res$ncpus) && res$ncpus == round(res$ncpus)))
           "resources 'ncpus' must be a whole number of CPUs"
         else if (!is.null(res$walltime) && !positive(res$walltime) &&
                  !(is.character(res$walltime) && length(res$walltime) == 1L &&
                    grepl("^([0-9]+-)?[0-9]+(:[0-9]{1,2}){0,2}$", res$walltime)))
           "resources 'walltime' must be seconds or a Slurm time such as \"01:00:00\""
  if (!is.null(bad)) {
    stop(backendFault(paste0("a batch job of the starts was not submitted: ", bad, " (got ",
                        describeValue(res[[sub("^resources '([a-z]+)'.*", "\\1", bad)]]),
                        "). Fix the plan's resources (future::plan(..., resources = list(...))) ",
                        "and run the call again.")))
  }
}

# The registry, the job's id in it and its row of the job table (batch.id is
# the scheduler's id, NA before submission), or NULL where the future has no
# job yet.
schedulerJob <- function(f) {
  reg <- f$config$reg
  id <- f$config$jobid
  if (!inherits(reg, "Registry") || is.null(id) || !length(id) || anyNA(unlist(id))) return(NULL)
  row <- tryCatch(suppressMessages({
    batchtools::syncRegistry(reg = reg)
    batchtools::getJobTable(id, reg = reg)
  }), error = function(e) NULL)
  if (is.null(row) || !nrow(row)) return(NULL)
  logFile <- if (!is.na(row$log.file[1])) row$log.file[1] else if (!is.na(row$job.hash[1])) paste0(row$job.hash[1], ".log")
  logFile <- if (is.null(logFile)) NA_character_ else file.path(reg$file.dir, "logs", logFile)
  list(reg = reg, id = id, batchId = as.character(row$batch.id[1]), logFile = logFile,
       slurm = inherits(f, "BatchtoolsSlurmFuture"),
       done = !is.na(row$done[1]), error = as.character(row$error[1]))
}

# Whether the future's job left its result. resolved() may call a job over
# the moment it leaves the scheduler's queue, before its result shows on the
# registry's file system: a job gets two seconds for that, and one that Slurm
# says completed gets the file-system latency of its cluster functions.
schedulerJobDone <- function(f) {
  job <- schedulerJob(f)
  if (is.null(job) || job$done) return(!is.null(job))
  state <- if (job$slurm) slurmJobState(job$batchId)
  wait <- if (!is.null(state) && startsWith(state, "COMPLETED")) max(5, job$reg$cluster.functions$fs.latency %||% 0) else 2
  end <- Sys.time() + wait
  while (Sys.time() < end) {
    Sys.sleep(0.25)
    job <- schedulerJob(f)
    if (is.null(job) || job$done) return(!is.null(job))
  }
  FALSE
}

# Cancels the jobs of `futures` that are still queued or running, takes them
# out of future.batchtools' count of busy workers (which would otherwise
# wait on them, and fail on them, in every later call) and removes their
# registries except those listed in `keep`.
cancelSchedulerJobs <- function(futures, keep = character(0)) {
  for (f in futures) {
    if (!isSchedulerFuture(f)) next
    job <- schedulerJob(f)
    if (!is.null(job) && !job$done && !is.na(job$batchId)) {
      try(suppressMessages(job$reg$cluster.functions$killJob(job$reg, job$batchId)), silent = TRUE)
    }
    forgetSchedulerFuture(f)
    dir <- f$config$reg$file.dir
    if (!is.null(dir) && !(dir %in% keep)) unlink(dir, recursive = TRUE)
    # Without its registry the future's finaliser, run at some later garbage
    # collection, no longer tries to collect it (and print its error then).
    f$config$reg <- NULL
  }
  invisible(NULL)
}

# future.batchtools counts a plan's busy workers in a registry of its own,
# from which only a collected future leaves; it has no exported way to drop
# one, so its own function is called where it has it.
forgetSchedulerFuture <- function(f) {
  registry <- tryCatch(utils::getFromNamespace("FutureRegistry", "future.batchtools"),
                       error = function(e) NULL)
  if (is.function(registry)) {
    try(registry(sprintf("workers-%s", class(f)[1]), action = "remove", future = f, earlySignal = FALSE),
        silent = TRUE)
  }
}

# ---- What happened to a job ------------------------------------------------

# What the scheduler's states say (Slurm's words).
jobStates <- c(TIMEOUT = "it passed its time limit (walltime)",
               CANCELLED = "it was cancelled",
               NODE_FAIL = "its node failed",
               OUT_OF_MEMORY = "it ran out of memory",
               FAILED = "it exited with an error",
               PREEMPTED = "it was preempted",
               BOOT_FAIL = "its node failed to boot",
               DEADLINE = "it passed its deadline",
               COMPLETED = "it ended without leaving its result")

# One line on why the job `job` (from schedulerJob()) ended: the scheduler's
# state from its accounting (sacct) or its controller (scontrol), else the
# line Slurm writes into the job's log, else batchtools' status.
jobReason <- function(job, state, log) {
  if (is.null(state) || !isFinalState(state)) state <- logJobState(log) %||% state
  if (!is.null(state) && !isFinalState(state)) {
    return(sprintf("Slurm job %s is still %s, but the backend lost track of it", job$batchId, state))
  }
  if (!is.null(state)) {
    word <- sub(" .*", "", state)
    what <- if (word %in% names(jobStates)) jobStates[[word]] else "it ended early"
    return(sprintf("Slurm job %s ended %s: %s", job$batchId, state, what))
  }
  if (!is.na(job$error)) return(paste("the job stopped with an error:", firstLine(job$error)))
  if (is.na(job$batchId)) return("the job was never submitted")
  sprintf("job %s is no longer listed by the scheduler and left no result (it may have been killed, run out of memory or failed to start)",
          job$batchId)
}

# Whether a job in Slurm's state `state` has ended.
isFinalState <- function(state) {
  !sub(" .*", "", state) %in% c("PENDING", "RUNNING", "COMPLETING", "CONFIGURING", "SUSPENDED",
                                "REQUEUED", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED")
}

# The state of Slurm job `batchId` (for example "TIMEOUT", "CANCELLED by
# 0"), or NULL where Slurm's commands are absent or know nothing of it.
slurmJobState <- function(batchId) {
  if (is.na(batchId) || !nzchar(Sys.which("scontrol"))) return(NULL)
  run <- function(cmd, args) {
    out <- suppressWarnings(tryCatch(system2(cmd, args, stdout = TRUE, stderr = FALSE, timeout = 10),
                                     error = function(e) character(0)))
    if (!is.null(attr(out, "status")) && attr(out, "status") != 0) character(0) else out
  }
  if (nzchar(Sys.which("sacct"))) {
    out <- trimws(run("sacct", c("-n", "-P", "-X", "-o", "State", "-j", batchId)))
    out <- out[nzchar(out)]
    if (length(out) && !grepl("disabled", out[1])) return(out[1])
  }
  out <- paste(run("scontrol", c("-o", "show", "job", batchId)), collapse = " ")
  state <- regmatches(out, regexpr("JobState=[A-Z_]+", out))
  if (!length(state)) return(NULL)
  reason <- regmatches(out, regexpr("Reason=[^ ]+", out))
  state <- sub("JobState=", "", state)
  if (length(reason) && reason != "Reason=None") state <- paste0(state, " (", sub("Reason=", "", reason), ")")
  state
}

# The state Slurm writes into a job's log when it ends the job
# ("*** JOB 12 ON node CANCELLED AT ... DUE TO TIME LIMIT ***").
logJobState <- function(log) {
  line <- grep("\\*\\*\\* JOB .* \\*\\*\\*", log, value = TRUE)
  if (!length(line)) return(NULL)
  line <- line[length(line)]
  if (grepl("DUE TO TIME LIMIT", line)) return("TIMEOUT")
  if (grepl("DUE TO NODE FAILURE", line)) return("NODE_FAIL")
  if (grepl("DUE TO PREEMPTION", line)) return("PREEMPTED")
  if (grepl("CANCELLED", line)) return("CANCELLED")
  NULL
}

# The job's log without batchtools' own lines, read as it is now (batchtools
# would wait for a log that may never come).
jobLog <- function(job) {
  if (is.null(job) || is.na(job$logFile) || !file.exists(job$logFile)) return(character(0))
  log <- tryCatch(readLines(job$logFile, warn = FALSE), error = function(e) character(0))
  log[nzchar(trimws(log)) & !startsWith(log, "### [bt]")]
}

# The last `n` lines of a log, each cut to a readable length.
logTail <- function(log, n = 4L) {
  log <- utils::tail(log, n)
  ifelse(nchar(log) > 160, paste0(substr(log, 1, 157), "..."), log)
}

# The short error of a scheduler job that ended before it gave its result.
# The registry, with the job's log, is kept and its folder named.
schedulerJobFault <- function(f, said = NULL) {
  job <- schedulerJob(f)
  if (is.null(job)) return(jobFault("a batch job of the starts has no entry in its registry", character(0), NULL))
  # Slurm takes a moment to end a job (and to write its line into the log).
  state <- if (job$slurm) slurmJobState(job$batchId)
  for (i in 1:20) {
    if (is.null(state) || isFinalState(state)) break
    Sys.sleep(0.5)
    state <- slurmJobState(job$batchId)
  }
  log <- jobLog(job)
  for (i in 1:6) {
    if (!is.null(logJobState(log)) || is.null(state) || !grepl("^(TIMEOUT|CANCELLED|NODE_FAIL|PREEMPTED)", state)) break
    Sys.sleep(0.5)
    log <- jobLog(job)
  }
  what <- paste("a batch job of the starts ended before it gave its result:", jobReason(job, state, log))
  # Where the scheduler saw nothing wrong, what the backend said is the cause.
  if (!is.null(said) && (is.null(state) || !isFinalState(state) || startsWith(state, "COMPLETED"))) {
    what <- paste0(what, "; the backend reported: ", firstLine(said))
  }
  jobFault(what, log, job$reg$file.dir)
}

# The short error of a job that could not be submitted; `e` is the error the
# submission raised. Its registry holds nothing of use and is removed.
submissionFault <- function(e) {
  f <- attr(e, "future", exact = TRUE)
  if (isSchedulerFuture(f)) cancelSchedulerJobs(list(f))
  # What the submission command said, or else the reason future.batchtools
  # gives (such as an error of the template), on one line.
  text <- sub("\nTROUBLESHOOTING INFORMATION.*", "", conditionMessage(e))
  said <- regmatches(text, regexpr("Output: '[^']*'", text))
  said <- if (length(said)) substr(said, 10, nchar(said) - 1) else sub(".*The reason was: ", "", text)
  said <- trimws(gsub("\\s+", " ", said))
  jobFault(paste("a batch job of the starts was not submitted:", said), character(0), NULL,
           again = paste("The call's other jobs have been cancelled; fix what the submission said",
                         "(the plan's resources or the template) and run the call again."))
}

# again: what to do next; a job that failed while it ran can simply run
# again, one that was refused at submission is refused again unchanged.
jobFault <- function(what, log, folder,
                     again = "The call's other jobs have been cancelled, so running the call again works.") {
  msg <- paste0(what, ". ", again)
  if (!is.null(folder) && dir.exists(folder)) msg <- paste0(msg, " The job's registry, with its log, is kept in ", folder, ".")
  if (length(log)) msg <- paste0(msg, " Its log ends:\n", paste0("  ", logTail(log), collapse = "\n"))
  backendFault(msg)
}
