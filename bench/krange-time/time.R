# Time and peak R memory of a k range beside mclust on a spectral embedding
# of the same network.
#
#   N=200 K=12 RUNS=3 LABEL=after R_LIBS=$PWD/.rlib Rscript bench/krange-time/time.R
#
# One planted network per family (Poisson counts, 0/1 ties, Gaussian values;
# 4 groups of equal size, N units, directed, no self-ties), then per network:
# - ours: fitBlockmodel(A, k = 1:K, seed = 1, threads = 3), the default
#   starts, median elapsed of RUNS runs;
# - the embedding: the top 10 left and right singular vectors of A (svd());
#   mclust: Mclust(embedding, G = 1:K) on one thread, median of MRUNS runs
#   (default RUNS);
# - memory: the R heap's peak (gc() "max used", reset before the call) of the
#   range and of a one-k fit at the planted k with the same defaults.
# Appends one row per network to OUT (default bench/krange-time/results.csv).
suppressMessages({ library(Vellorin); library(mclust) })
N <- as.integer(Sys.getenv("N", "200"))
K <- as.integer(Sys.getenv("K", if (N <= 200) "12" else "10"))
runs <- as.integer(Sys.getenv("RUNS", "3"))
label <- Sys.getenv("LABEL", "after")
families <- strsplit(Sys.getenv("FAMILIES", "poisson,binary,gaussian"), ",")[[1]]
out <- Sys.getenv("OUT", "bench/krange-time/results.csv")
mclustToo <- Sys.getenv("MCLUST", "1") == "1"
mruns <- as.integer(Sys.getenv("MRUNS", runs))

planted <- function(family, N, k = 4L) {
  set.seed(5)
  g <- sample(rep_len(seq_len(k), N)); same <- outer(g, g, "==")
  A <- switch(family,
              poisson = matrix(stats::rpois(N * N, ifelse(same, 0.4, 0.1)), N),
              binary = matrix(stats::rbinom(N * N, 1, ifelse(same, 0.2, 0.05)), N),
              gaussian = matrix(as.numeric(same) + stats::rnorm(N * N), N))
  diag(A) <- 0
  list(A = A, g = g, k = k)
}

peakMb <- function(expr) {
  invisible(gc(reset = TRUE))
  force(expr)
  sum(gc()[, 6])
}

for (fam in families) {
  net <- planted(fam, N)
  fit <- NULL
  ours <- vapply(seq_len(runs), function(i) {
    system.time(fit <<- fitBlockmodel(net$A, k = 1:K, seed = 1, threads = 3, progress = FALSE))[["elapsed"]]
  }, 0)
  memRange <- peakMb(fitBlockmodel(net$A, k = 1:K, seed = 1, threads = 3, progress = FALSE))
  memOne <- peakMb(fitBlockmodel(net$A, k = net$k, seed = 1, threads = 3, progress = FALSE))
  emb <- mcl <- NA_real_; kM <- NA_integer_
  if (mclustToo) {
    emb <- system.time({ s <- svd(net$A, nu = 10, nv = 10); E <- cbind(s$u, s$v) })[["elapsed"]]
    m <- NULL
    mcl <- stats::median(vapply(seq_len(mruns), function(i) {
      system.time(m <<- Mclust(E, G = 1:K, verbose = FALSE))[["elapsed"]]
    }, 0))
    kM <- m$G
  }
  row <- data.frame(label = label, family = fam, N = N, K = K, ours = stats::median(ours),
                    embedding = emb, mclust = mcl, ratio = stats::median(ours) / mcl,
                    kOurs = unname(fit$k), kMclust = kM,
                    starts = sum(vapply(fit$fits, function(x) x$nstart, 0L)),
                    memRangeMb = memRange, memOneMb = memOne, memRatio = memRange / memOne,
                    load = unname(as.numeric(strsplit(sub(".*load average: ", "", system("uptime", intern = TRUE)), ", ")[[1]][1])))
  print(row, digits = 3, row.names = FALSE)
  utils::write.table(row, out, sep = ",", append = file.exists(out), col.names = !file.exists(out),
                     row.names = FALSE)
}
