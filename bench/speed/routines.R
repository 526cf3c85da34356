# meanByBlocks() and critFunction() at N = 4000 as multiples of one
# streaming read of their inputs (a native read of M for meanByBlocks, of M
# and weights for critFunction), with sum(M) beside them; medians of 7
# calls each, the calls of one repetition side by side.
#   R_LIBS=<library> Rscript bench/speed/routines.R [label]
label <- commandArgs(trailingOnly = TRUE)[1]
here <- "bench/speed"
so <- file.path(tempdir(), "stream.so")
system2("R", c("CMD", "SHLIB", "-o", so, file.path(here, "stream.cpp")), stdout = FALSE, stderr = FALSE)
dyn.load(so)
suppressMessages(library(Vellorin))
time1 <- function(expr) {
  e <- substitute(expr); f <- parent.frame()
  t0 <- Sys.time(); eval(e, f); as.numeric(Sys.time() - t0, units = "secs")
}
options(width = 200)
rows <- list()
for (cs in list(c(R = 1, K = 3), c(R = 1, K = 10), c(R = 3, K = 3), c(R = 3, K = 10))) {
  N <- 4000L; R <- cs[["R"]]; K <- cs[["K"]]
  set.seed(1)
  M <- array(runif(N * N * R), c(N, N, R)); W <- array(runif(N * N * R, 0.5, 2), c(N, N, R))
  clu <- sample(rep_len(0:(K - 1), N))
  for (diagonal in c("same", "ignore")) {
    t <- replicate(7, c(readM = time1(.Call("streamRead", M, NULL)),
                        readMW = time1(.Call("streamRead", M, W)),
                        sumM = time1(sum(M)),
                        means = time1(meanByBlocks(M, clu, K, N, diagonal, "none")),
                        crit = time1(critFunction(M, clu, W, K, N, diagonal, "none"))))
    med <- apply(t, 1, median)
    rows[[length(rows) + 1]] <- data.frame(build = label, R = R, K = K, diagonal = diagonal,
      read_M = med[["readM"]], read_MW = med[["readMW"]], sum_M = med[["sumM"]],
      meanByBlocks = med[["means"]], critFunction = med[["crit"]],
      means_x_readM = med[["means"]] / med[["readM"]], crit_x_readMW = med[["crit"]] / med[["readMW"]],
      crit_x_readM = med[["crit"]] / med[["readM"]])
  }
}
tab <- do.call(rbind, rows)
print(format(tab, digits = 3), row.names = FALSE)
cat("load:", system("uptime", intern = TRUE), "\n")
