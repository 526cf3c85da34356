# Times one build of Vellorin on the saved workloads; run by run.R once per
# build, each in its own R process, so that both builds see the same inputs.
# Usage: Rscript worker.R <library> <build name> <output .rds> <workload>...
args <- commandArgs(TRUE)
library(Vellorin, lib.loc = args[1])
build <- args[2]
outFile <- args[3]
files <- args[-(1:3)]

# Peak extra memory of one call: the process's peak resident size is reset
# just before the call and compared with the resident size at that moment.
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) * 1024
}
peakExtra <- function(f) {
  gc(full = TRUE)
  before <- status("VmRSS")
  if (!isTRUE(tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                       error = function(e) FALSE))) return(NA_real_)
  f()
  max(0, status("VmHWM") - before)
}
# Seconds per call, robust to other load on the machine: the best of
# `most` calls, or for calls under 50 ms the best of 7 batches of calls
# lasting about 50 ms each.  Calls over 5 s run once.
timed <- function(f, most = 3) {
  t <- system.time(value <- f())[["elapsed"]]
  if (t < 0.05) {
    batch <- max(1, ceiling(0.05 / max(t, 1e-5)))
    t <- Inf
    for (k in 1:7) t <- min(t, system.time(for (r in seq_len(batch)) f())[["elapsed"]] / batch)
  } else if (t <= 5) {
    for (k in seq_len(most - 1)) t <- min(t, system.time(f())[["elapsed"]])
  }
  list(value = value, time = t)
}

# The checked build is timed only: its memory is not reported, and from a
# fixed point over 5 s it makes only the two-sweep call, which its identity
# check with the fast build covers.
checked <- build == "checked"
results <- list()
for (f in files) {
  w <- readRDS(f)
  r <- list(name = w$name)
  call <- function(clu, W = w$W) function() tarvex(w$M, clu, W, w$nU, w$nC, w$diagonal, "none")
  if (isTRUE(w$full)) {
    r$full <- timed(call(w$start))
    if (!checked) r$fullExtra <- peakExtra(call(w$start))
  }
  if (!is.null(w$fixed)) {
    # From a fixed point of the sweep a call makes exactly two sweeps; with
    # one NaN weight the criterion is NaN after the first sweep (which the
    # NaN does not change: the two units it touches keep their groups), so
    # the call stops after one.  The difference of the two is one pass:
    # one sweep, one block-means and one criterion computation.
    r$fixed <- timed(call(w$fixed), most = 5)
    if (!checked || r$fixed$time <= 5) {
      Wnan <- w$W
      Wnan[1, 2, 1] <- NaN
      r$single <- timed(call(w$fixed, Wnan), most = 5)
      rm(Wnan)
    }
    if (!checked) r$fixedExtra <- peakExtra(call(w$fixed))
  }
  if (isTRUE(w$evaluate)) {
    K <- sum(w$nC)
    r$means <- timed(function() meanByBlocks(w$M, w$fixed, K, w$nU, w$diagonal, "none"), most = 3)
    r$crit <- timed(function() critFunction(w$M, w$fixed, w$W, K, w$nU, w$diagonal, "none"), most = 3)
    if (!checked) {
      r$meansExtra <- peakExtra(function() meanByBlocks(w$M, w$fixed, K, w$nU, w$diagonal, "none"))
      r$critExtra <- peakExtra(function() critFunction(w$M, w$fixed, w$W, K, w$nU, w$diagonal, "none"))
    }
  }
  results[[w$name]] <- r
  cat(sprintf("[%s] %s done\n", build, w$name))
  rm(w)
  gc()
}
saveRDS(results, outFile)
