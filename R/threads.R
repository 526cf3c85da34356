# The threads a batch of starts runs on: the argument checked, the option
# Vellorin.threads, the default rule.

maxThreads <- 1024L

checkThreads <- function(threads, what = "'threads'") {
  if (is.null(threads)) return(NULL)
  ok <- is.numeric(threads) && length(threads) == 1L && !is.na(threads) &&
    threads == round(threads) && threads >= 1 && threads <= maxThreads
  if (!ok) {
    stop(what, " must be NULL (the default rule) or a whole number from 1 to ", maxThreads,
         ": the number of threads each batch of starts runs on; got ", describeValue(threads),
         call. = FALSE)
  }
  as.integer(threads)
}

describeValue <- function(x) {
  if (is.character(x) && length(x) == 1L) return(paste0("\"", x, "\""))
  if (is.atomic(x) && length(x) == 1L) return(format(x))
  describeObject(x)
}

# The threads of a batch where it runs: `threads` when given, otherwise the
# option Vellorin.threads, otherwise half of the cores this process may use
# (parallelly::availableCores(), which honours cgroups, scheduler
# allocations and mc.cores; future sets it to 1 on multisession workers);
# never more than the batch's starts.
batchThreads <- function(threads, nStarts) {
  if (is.null(threads)) threads <- defaultThreads()
  max(1L, min(as.integer(threads), as.integer(nStarts)))
}

defaultThreads <- function() {
  opt <- getOption("Vellorin.threads")
  if (!is.null(opt)) return(checkThreads(opt, "the option 'Vellorin.threads'"))
  cores <- if (requireNamespace("parallelly", quietly = TRUE)) parallelly::availableCores() else 1L
  max(1L, as.integer(cores) %/% 2L)
}
