# Peak memory of fitBlockmodel() as a ratio to the network plus weights.
#
#   R_LIBS=.rlib Rscript bench/interrupts-memory/peak-memory.R [N ...]
#
# For each N (default 1000, 2000, 4000, 8000) and input form, a fresh Rscript
# builds a planted network (5 groups, noise 1, one relation), resets the
# process's peak resident set (Linux: /proc/self/clear_refs), runs one fit
# (nstart = 1, weights NULL) and reads the peak (VmHWM). "network plus
# weights" is two double arrays of N x N x R cells, the network and the
# weights as the native routines take them. "extra" is the peak less the
# resident set before the call; "process" is the whole process's peak.
# Prints a markdown table.
sizes <- as.integer(commandArgs(TRUE))
if (!length(sizes)) sizes <- c(1000L, 2000L, 4000L, 8000L)

child <- function(N, form) {
  code <- sprintf('
library(Vellorin)
status <- function(key) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("\\\\D*(\\\\d+).*", "\\\\1", s[startsWith(s, key)])) * 1024
}
set.seed(1)
M <- plantedPartition(k = 5, sizes = %d, noise = 1)$network
if ("%s" == "named array") { M <- array(M, c(dim(M), 1), c(dimnames(M), list("r"))) }
invisible(gc())
before <- status("VmRSS:")
cat("5", file = "/proc/self/clear_refs")
fit <- fitBlockmodel(M, k = 5, nstart = 1, seed = 1, progress = FALSE)
cat(before, status("VmHWM:"), 16 * length(M), "\\n")', N %/% 5L, form)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 stdout = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  as.numeric(strsplit(tail(out, 1), " ")[[1]])
}

mb <- function(x) sprintf("%.0f", x / 2^20)
cat("| N | network form | network + weights (MB) | before call (MB) | peak (MB) | extra / (network + weights) | process peak / (network + weights) |\n")
cat("|---|---|---|---|---|---|---|\n")
for (N in sizes) for (form in c("matrix", "named array")) {
  r <- child(N, form)
  cat(sprintf("| %d | %s | %s | %s | %s | %.2f | %.2f |\n", N, form, mb(r[3]), mb(r[1]), mb(r[2]),
              (r[2] - r[1]) / r[3], r[2] / r[3]))
}
