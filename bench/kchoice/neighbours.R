# Fits next to the planted k: planted networks (Poisson counts, binary and
# Gaussian ties as in bench/kchoice/kchoice.R, signal level 4; N units in k = 4
# groups; and a Gaussian network with bounds "inside"), the default call at
# k = 3, 4, 5, one k at a time and within the range k = 1:10 (fitted as a
# path), seeds 1..SEEDS: the share within 1e-4 relative of the best known
# (the lowest of NSTART starts of each strategy and of every call).
#   N=300 SEEDS=10 NSTART=200 CORES=8 R_LIBS=$PWD/.rlib Rscript bench/kchoice/neighbours.R
suppressMessages({ library(Vellorin); library(parallel) })
N <- as.integer(Sys.getenv("N", "300")); seeds <- seq_len(as.integer(Sys.getenv("SEEDS", "10")))
nstartBest <- as.integer(Sys.getenv("NSTART", "200")); cores <- as.integer(Sys.getenv("CORES", "8"))
simulate <- function(family, k, seed) {
  set.seed(seed)
  g <- sample(rep_len(seq_len(k), N)); same <- outer(g, g, "==")
  A <- switch(family,
    poisson = matrix(rpois(N * N, ifelse(same, 0.4, 0.1)), N),
    binary = matrix(rbinom(N * N, 1, ifelse(same, 0.2, 0.05)), N),
    gaussian = , bounded = matrix(as.numeric(same) + rnorm(N * N, 0, 1), N))
  diag(A) <- 0
  A
}
families <- c("poisson", "binary", "gaussian", "bounded")
t0 <- proc.time()[["elapsed"]]
res <- mclapply(families, function(fam) {
  A <- simulate(fam, 4L, 77)
  bounds <- if (fam == "bounded") blockBounds(lower = 0.2, upper = 0.8)
  ks <- 3:5
  single <- sapply(seeds, function(s) sapply(ks, function(k)
    fitBlockmodel(A, k = k, bounds = bounds, seed = s, progress = FALSE, parallel = FALSE)$criterion))
  range <- sapply(seeds, function(s) {
    f <- fitBlockmodel(A, k = 1:10, bounds = bounds, seed = s, progress = FALSE, parallel = FALSE)
    vapply(f$fits[ks], criterion, 0)
  })
  best <- sapply(ks, function(k) min(sapply(c("random", "kmeans++", "projection"), function(st)
    fitBlockmodel(A, k = k, bounds = bounds, start = st, nstart = nstartBest, seed = 1,
                  progress = FALSE, parallel = FALSE)$criterion)))
  best <- pmin(best, apply(single, 1, min), apply(range, 1, min))
  data.frame(family = fam, k = ks, planted = 4L, best = best,
             single = rowMeans(single <= best * (1 + 1e-4)), range = rowMeans(range <= best * (1 + 1e-4)),
             worstSingle = apply(single, 1, max) / best - 1, worstRange = apply(range, 1, max) / best - 1)
}, mc.cores = cores)
tab <- do.call(rbind, res)
dir.create("bench/kchoice/out", showWarnings = FALSE)
utils::write.csv(tab, "bench/kchoice/out/neighbours.csv", row.names = FALSE)
cat(sprintf("N = %d, %d seeds, best known from %d starts per strategy: %.0f s\n", N, length(seeds),
            nstartBest, proc.time()[["elapsed"]] - t0))
print(tab, digits = 4, row.names = FALSE)
