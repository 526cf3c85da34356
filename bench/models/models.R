# The block models of the search, measured: on planted Poisson networks the
# Poisson deviance of the "poisson" fit against that of the least-squares
# fit's partition, and the time of one sweep under each model.
#
#   R_LIBS=$PWD/.rlib Rscript bench/models/models.R
suppressPackageStartupMessages(library(Vellorin))
threads <- 3L

# Poisson deviance of partition clu (groups from 1) of count matrix x,
# diagonal ignored, rates the block means.
poissonDeviance <- function(x, clu) {
  K <- max(clu); N <- nrow(x)
  Z <- matrix(0, N, K); Z[cbind(seq_len(N), clu)] <- 1
  d <- x; diag(d) <- 0
  A <- crossprod(Z, d %*% Z)
  n <- tabulate(clu, K); B <- outer(n, n) - diag(n)
  th <- A / B
  own <- sum(ifelse(d > 0, d * log(d) - d, 0))
  2 * (sum(ifelse(B > 0, th * B - ifelse(A > 0, A * log(th), 0), 0)) + own)
}

planted <- function(N, K, seed) {
  set.seed(seed)
  z <- sample(K, N, TRUE)
  rates <- matrix(stats::rgamma(K * K, 0.6, 0.3), K)
  list(x = matrix(stats::rpois(N * N, rates[cbind(rep(z, N), rep(z, each = N))]), N), z = z)
}

cat("## Likelihood of the partitions (planted Poisson, nstart = 20, threads = 3)\n\n")
cat("| N | K | seed | deviance of the LS fit | deviance of the poisson fit | ARI LS | ARI poisson |\n|---|---|---|---|---|---|---|\n")
ari <- function(a, b) {
  tab <- table(a, b); n <- sum(tab); s <- sum(choose(tab, 2))
  ra <- sum(choose(rowSums(tab), 2)); cb <- sum(choose(colSums(tab), 2)); e <- ra * cb / choose(n, 2)
  (s - e) / ((ra + cb) / 2 - e)
}
for (N in c(300, 1000)) for (K in c(4, 8)) for (seed in 1:3) {
  p <- planted(N, K, seed)
  ls <- fitBlockmodel(p$x, k = K, nstart = 20, seed = seed, threads = threads, progress = FALSE)
  po <- fitBlockmodel(p$x, k = K, nstart = 20, seed = seed, threads = threads, progress = FALSE, model = "poisson")
  cat(sprintf("| %d | %d | %d | %.1f | %.1f | %.3f | %.3f |\n", N, K, seed, poissonDeviance(p$x, ls$partition),
              po$criterion, ari(ls$partition, p$z), ari(po$partition, p$z)))
}

cat("\n## Time of one sweep (seconds per sweep, the sweeps of 6 random starts without moves, 1 thread)\n\n")
cat("| N | K | gaussian | poisson | bernoulli | poisson / gaussian |\n|---|---|---|---|---|---|\n")
for (N in c(1000, 2000)) for (K in c(4, 16)) {
  p <- planted(N, K, 1)
  M <- array(as.double(p$x), c(N, N, 1)); W <- array(1, dim(M))
  set.seed(1)
  starts <- lapply(1:6, function(s) as.integer(sample(rep_len(0:(K - 1), N))))
  perSweep <- function(model, M) {
    r <- VellorinCore::searchBatch(M, W, as.integer(N), as.integer(K), "ignore", "none", NULL, starts,
                                   FALSE, 1L, model = model)
    sum(r$seconds) / sum(r$sweeps)
  }
  g <- perSweep("gaussian", M); po <- perSweep("poisson", M); b <- perSweep("bernoulli", (M > 0) * 1)
  cat(sprintf("| %d | %d | %.4f | %.4f | %.4f | %.2f |\n", N, K, g, po, b, po / g))
}
cat("\nload:", system("uptime", intern = TRUE), "\n")
