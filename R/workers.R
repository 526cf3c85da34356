# Interrupts and faults around the starts: what a user's Ctrl-C and a worker
# that dies leave behind.

# Lets a pending user interrupt take effect now. R otherwise notices one only
# every thousand or so evaluation steps, which between native calls can be
# several starts later. Sys.sleep() handles pending interrupts before it
# waits, so with 0 it does only that.
allowInterrupt <- function() Sys.sleep(0)

# Evaluates `expr`, the parallel run of the starts under the current future
# plan. A worker that dies (killed, crashed, out of memory) breaks the plan's
# connections, so that every later call would fail too: the workers are then
# started anew under the same plan and one short error says what happened. An
# interrupt also restarts the workers, which would otherwise go on with the
# starts already sent to them and hold up the next call; the interrupt then
# reaches the caller as it is.
withWorkerFaults <- function(expr) {
  withCallingHandlers(
    tryCatch(expr, FutureError = function(e) {
      restartWorkers()
      stop("a parallel worker stopped during the starts (it may have been killed, run out of ",
           "memory or failed to start); the workers of the current future::plan() have been started anew, so ",
           "running the call again works. The worker's connection reported: ",
           firstLine(conditionMessage(e)), call. = FALSE)
    }),
    interrupt = function(i) restartWorkers())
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
