# Times one build of Vellorin on the saved workloads; run by run.R once per
# build, each in its own R process so that both builds use the same inputs.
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
measure <- function(expr) {
  gc(full = TRUE)
  before <- status("VmRSS")
  resetOk <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                      error = function(e) FALSE)
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(value = value, time = t,
       extra = if (resetOk) max(0, status("VmHWM") - before) else NA_real_)
}

results <- list()
for (f in files) {
  w <- readRDS(f)
  r <- list(name = w$name)
  if (isTRUE(w$full)) {
    r$full <- measure(tarvex(w$M, w$start, w$W, w$nU, w$nC, w$diagonal, "none"))
  }
  if (!is.null(w$fixed)) {
    r$fixed <- measure(tarvex(w$M, w$fixed, w$W, w$nU, w$nC, w$diagonal, "none"))
  }
  if (isTRUE(w$evaluate)) {
    K <- sum(w$nC)
    r$means <- measure(meanByBlocks(w$M, w$fixed, K, w$nU, w$diagonal, "none"))
    r$crit <- measure(critFunction(w$M, w$fixed, w$W, K, w$nU, w$diagonal, "none"))
  }
  results[[w$name]] <- r
  cat(sprintf("[%s] %s done\n", build, w$name))
  rm(w); gc()
}
saveRDS(results, outFile)
