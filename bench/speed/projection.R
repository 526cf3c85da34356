# The sparse engine's start projection (sparseProjectionContext(), the whole
# step of the start context: degrees, scale, power iterations, the split by
# mode) at 10^5 units / 10^6 ties on 1 and 8 threads, the two runs of each
# pair side by side; medians of 5 pairs.
#   R_LIBS=<library> Rscript bench/speed/projection.R [label]
label <- commandArgs(trailingOnly = TRUE)[1]
suppressMessages(library(Vellorin))
sim <- plantedSparse(n = 100000, k = 10, degree = 10, seed = 1)
net <- Vellorin:::prepareSparseNetwork(sim$network)
h <- Vellorin:::sparseHandle(net$handle)
units <- list(seq_len(100000))
once <- function(t) {
  set.seed(1)
  t0 <- Sys.time()
  Vellorin:::sparseProjectionContext(h, 10L, units, "ignore", threads = t)
  as.numeric(Sys.time() - t0, units = "secs")
}
invisible(once(1L))
pairs <- t(replicate(5, c(one = once(1L), eight = once(8L))))
med <- apply(pairs, 2, median)
cat(sprintf("%s: 1 thread %.3f s, 8 threads %.3f s, 1 / 8 threads = %.2fx (medians of 5 pairs; pair ratios %s)\n",
            label, med[["one"]], med[["eight"]], med[["one"]] / med[["eight"]],
            paste(sprintf("%.2f", pairs[, "one"] / pairs[, "eight"]), collapse = " ")))
cat("load:", system("uptime", intern = TRUE), "\n")
