# The search of a batch of starts. One native call (VellorinCore::searchBatch)
# runs every start of the batch on `threads` threads sharing the network:
# the sweeps, then exact single-unit moves (dense engine, `refine`),
# alternated until neither lowers the criterion. A start's result is never
# worse than the start, and its criterion is the criterion of its partition
# as critFunction() computes it (dense engine). Networks with missing cells
# run the observed-cells fit of each start instead (missing.R).

diagonalCode <- function(diagonal) match(diagonal, c("same", "ignore", "seperate")) - 1L
borderCode <- function(type) match(type, c("none", "inside", "outside")) - 1L

# The bound arrays as the native search takes them.
boundList <- function(bd) {
  if (bd$type == "none") return(NULL)
  bd[c("lower", "upper", "diagLower", "diagUpper")]
}

# prob: the engine's name and search data, nUnits, k (integer per mode),
# diagonal (native word), bd (native bounds), refine, and missingNet for a
# network with missing cells. starts: native group numbers, one vector per
# start or a matrix units x starts. Returns per start criterion (NA: none finite), key, sweeps, moves
# and seconds; best (position in starts, NA if none) and its partition.
searchStarts <- function(prob, starts, threads) {
  if (!is.null(prob$missingNet)) return(observedCellsStarts(prob, starts))
  engines[[prob$engine]]$search(prob, starts, threads)
}

observedCellsStarts <- function(prob, starts) {
  if (is.matrix(starts)) starts <- lapply(seq_len(ncol(starts)), function(j) starts[, j])
  fitOne <- observedCellsFit(prob$missingNet, prob$k, prob$diagonal, prob$bd)
  n <- length(starts)
  out <- list(criterion = rep(NA_real_, n), key = rep(NA_character_, n),
              sweeps = rep(NA_integer_, n), moves = rep(NA_integer_, n), seconds = numeric(n),
              best = NA_integer_, partition = NULL)
  for (t in seq_len(n)) {
    t0 <- proc.time()[["elapsed"]]
    f <- fitOne(starts[[t]])
    out$criterion[t] <- f$cf
    if (!is.na(f$cf)) {
      out$key[t] <- VellorinCore::partitionKey(f$clu)
      if (is.na(out$best) || f$cf < out$criterion[out$best]) {
        out$best <- t
        out$partition <- as.integer(f$clu)
      }
    }
    out$seconds[t] <- proc.time()[["elapsed"]] - t0
    allowInterrupt()
  }
  out
}

# ---- Threads -------------------------------------------------------------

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
