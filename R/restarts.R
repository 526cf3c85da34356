# Running the starts, sequentially or in parallel under future.

checkParallel <- function(parallel) {
  if (is.null(parallel)) {
    return(requireNamespace("future.apply", quietly = TRUE) &&
             !inherits(future::plan(), "sequential"))
  }
  if (!is.logical(parallel) || length(parallel) != 1L || is.na(parallel)) {
    stop("'parallel' must be NULL, TRUE or FALSE", call. = FALSE)
  }
  if (parallel && !requireNamespace("future.apply", quietly = TRUE)) {
    stop("parallel restarts need the package 'future.apply'", call. = FALSE)
  }
  parallel
}

runStarts <- function(starts, FUN, parallel, progress) {
  progress <- progress && requireNamespace("progressr", quietly = TRUE)
  run <- function() {
    p <- if (progress) progressr::progressor(steps = length(starts)) else function(...) NULL
    if (parallel) {
      # The starts are drawn already; keep the caller's stream exactly where
      # a sequential run leaves it.
      restore <- saveRNG()
      on.exit(restore())
      withWorkerFaults(future.apply::future_lapply(starts, function(s) { r <- FUN(s); p(); r },
                                  future.seed = TRUE, future.packages = "Vellorin"))
    } else {
      out <- vector("list", length(starts))
      # A plain R loop: R handles a pending interrupt between two starts.
      for (s in seq_along(starts)) {
        out[[s]] <- FUN(starts[[s]])
        allowInterrupt()
        p()
      }
      out
    }
  }
  if (progress) progressr::with_progress(run()) else run()
}
