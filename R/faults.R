# Interrupts and faults around the starts: what a user's Ctrl-C and a worker
# that dies leave behind.

# Lets a pending user interrupt take effect now. R otherwise notices one only
# every thousand or so evaluation steps, which between native calls can be
# several starts later. Sys.sleep() handles pending interrupts before it
# waits, so with 0 it does only that.
allowInterrupt <- function() Sys.sleep(0)

# Evaluates `expr`, the parallel run of the starts under the current future
# plan. A worker that dies (killed, crashed, out of memory) breaks the plan's
# connections, so that every later call would fail too; a batch job that ends
# early (time limit, cancelled, its node failed, never submitted) leaves a
# future that the backend would wait on in every later call. The workers are
# then started anew under the same plan and one short error says what
# happened. An interrupt also restarts the workers, which would otherwise go
# on with the starts already sent to them and hold up the next call; the
# interrupt then reaches the caller as it is.
withWorkerFaults <- function(expr) {
  withCallingHandlers(
    tryCatch(expr,
      vellorin_backend_fault = function(e) {
        restartWorkers()
        stop(conditionMessage(e), call. = FALSE)
      },
      FutureError = function(e) {
        restartWorkers()
        stop(conditionMessage(workerFault(conditionMessage(e))), call. = FALSE)
      }),
    interrupt = function(i) restartWorkers())
}

# A fault of the parallel backend, raised where the starts run and turned into
# the caller's short error by withWorkerFaults().
backendFault <- function(message) {
  structure(class = c("vellorin_backend_fault", "error", "condition"),
            list(message = message, call = NULL))
}

# The fault of a worker of a lasting plan (multisession, cluster); `said` is
# what its connection reported.
workerFault <- function(said) {
  backendFault(paste0(
    "a parallel worker stopped during the starts (it may have been killed, run out of ",
    "memory or failed to start); the workers of the current future::plan() have been started anew, so ",
    "running the call again works. The worker's connection reported: ", firstLine(said)))
}

# Evaluates `expr`, a step of the backend for future `f` (submitting,
# polling, collecting); any error it raises is a fault of the backend, and
# becomes one that says what happened. Errors of the starts' own code reach
# the caller through future::value(), outside such a step, as they are.
backendStep <- function(expr, f = NULL, submitting = FALSE) {
  tryCatch(expr, error = function(e) stop(asBackendFault(e, f, submitting)))
}

asBackendFault <- function(e, f = NULL, submitting = FALSE) {
  if (inherits(e, "vellorin_backend_fault")) return(e)
  if (submitting && isSchedulerPlan()) return(submissionFault(e))
  if (isSchedulerFuture(f)) return(schedulerJobFault(f, conditionMessage(e)))
  workerFault(conditionMessage(e))
}

# Sets the current plan again, which shuts its workers down and starts new
# ones.
restartWorkers <- function() {
  strategies <- future::plan("list")
  try(future::plan(strategies), silent = TRUE)
  invisible(NULL)
}

firstLine <- function(text) {
  reason <- regmatches(text, regexpr("The reason reported was [^.]*", text))
  if (length(reason)) return(sub("The reason reported was ", "", reason))
  sub("\n.*", "", text)
}
