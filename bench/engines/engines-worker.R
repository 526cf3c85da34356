# One measurement of the engines benchmark (engines.R), in its own R process
# so that the process's peak memory belongs to it alone.  Prints one line
# "key=value ..." for the driver.
#   Rscript engines-worker.R missing N SHARE      (SHARE 0: the complete network)
#   Rscript engines-worker.R sparse FILE REFINE   (the default call, with or without moves)
#   Rscript engines-worker.R evaluate FILE        (one sweep, then evaluatePartition())
#   Rscript engines-worker.R generate N TIES FILE
args <- commandArgs(TRUE)
task <- args[1]
suppressPackageStartupMessages({ library(Matrix); library(Vellorin) })
say <- function(...) { x <- list(...); cat(paste0(names(x), "=", unlist(x), collapse = " "), "\n") }
elapsed <- function(expr) { t0 <- proc.time()[["elapsed"]]; force(expr); proc.time()[["elapsed"]] - t0 }

if (task == "missing") {
  # A planted network of 4 groups (noise 1) with a share of its cells NA,
  # fitted by the default call (10 starts, exact moves); the same seed
  # leaves the same cells out at every share.
  n <- as.integer(args[2]); share <- as.numeric(args[3])
  set.seed(1)
  sim <- plantedPartition(k = 4, sizes = n / 4, noise = 1)
  A <- sim$network
  holes <- sample(length(A), round(share * length(A)))
  if (length(holes)) A[holes] <- NA
  sim$network <- NULL
  gc()
  t <- elapsed(fit <- fitBlockmodel(A, 4, na.rm = share > 0, seed = 1))
  say(n = n, share = share, time = t, criterion = format(fit$criterion, digits = 12),
      ari = adjustedRandIndex(fit, sim$partition))
}

if (task == "generate") {
  n <- as.numeric(args[2]); ties <- as.numeric(args[3])
  sim <- plantedSparse(n = n, k = 10L, degree = round(ties / n), inside = 0.6, seed = 1)
  saveRDS(sim, args[4], compress = FALSE)
  say(n = n, ties = length(sim$network@x))
}

if (task == "sparse") {
  sim <- readRDS(args[2]); refine <- as.logical(args[3])
  t <- elapsed(fit <- fitBlockmodel(sim$network, k = 10L, engine = "sparse", refine = refine, seed = 1))
  say(refine = refine, time = t, ari = adjustedRandIndex(fit$partition, sim$partition),
      criterion = format(fit$criterion, digits = 12))
}

if (task == "evaluate") {
  # One sweep (with its block means and criterion) of the planted
  # partition on a network built beforehand, then the whole
  # evaluatePartition() call on the sparse matrix (reading the network,
  # building the engine's network, block means, criterion, the criterion
  # of one group).
  sim <- readRDS(args[2])
  net <- Vellorin:::prepareSparseNetwork(sim$network)
  h <- Vellorin:::sparseHandle(net$handle)
  clu <- as.integer(sim$partition - 1L)
  r <- NULL
  sweep <- elapsed(r <- VellorinCore:::sparseOptimise(h, 10L, list(clu), "ignore", "none")[[1]]) / 1
  perSweep <- sweep / r$sweeps
  rm(net, h); gc()
  t <- elapsed(ev <- evaluatePartition(sim$network, sim$partition))
  say(ties = length(sim$network@x), engine = ev$engine, perSweep = perSweep, evaluate = t,
      ratio = t / perSweep, criterion = format(ev$criterion, digits = 12))
}
