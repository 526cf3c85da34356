# The block models of the search, measured: on planted Poisson networks the
# Poisson deviance of the "poisson" fit against that of the least-squares
# fit's partition; the time of one sweep under each model, dense and
# sparse; karate at k = 2 and planted degree-heterogeneous networks under
# "degree-corrected".
#
#   R_LIBS=$PWD/.rlib Rscript bench/models/models.R
suppressPackageStartupMessages({ library(Vellorin); library(igraph) })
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

ari <- function(a, b) {
  tab <- table(a, b); s <- sum(choose(tab, 2)); n <- sum(tab)
  ra <- sum(choose(rowSums(tab), 2)); cb <- sum(choose(colSums(tab), 2)); e <- ra * cb / choose(n, 2)
  (s - e) / ((ra + cb) / 2 - e)
}

# Skewed block rates (a few large, most small), so that least squares,
# which weighs the large blocks' variance, and the Poisson likelihood differ.
planted <- function(N, K, seed, scale = 1) {
  set.seed(seed)
  z <- sample(K, N, TRUE)
  rates <- scale * matrix(stats::rgamma(K * K, 0.3, 0.5), K)
  mu <- rates[cbind(rep(z, N), rep(z, each = N))]
  x <- matrix(stats::rpois(N * N, mu), N)
  diag(x) <- 0
  list(x = x, z = z)
}

cat("## Likelihood of the partitions (planted Poisson, skewed rates of mean 1.2 or 0.06, default starts, threads = 3)\n\n")
cat("| N | K | rate scale | seed | Poisson deviance of the LS fit | of the poisson fit | ARI LS | ARI poisson |\n|---|---|---|---|---|---|---|---|\n")
for (N in c(300, 1000)) for (K in c(4, 8)) for (scale in c(1, 0.05)) for (seed in 1:2) {
  p <- planted(N, K, seed, scale)
  ls <- fitBlockmodel(p$x, k = K, seed = seed, threads = threads, progress = FALSE)
  po <- fitBlockmodel(p$x, k = K, seed = seed, threads = threads, progress = FALSE, model = "poisson")
  cat(sprintf("| %d | %d | %g | %d | %.1f | %.1f | %.3f | %.3f |\n", N, K, scale, seed, poissonDeviance(p$x, ls$partition),
              po$criterion, ari(ls$partition, p$z), ari(po$partition, p$z)))
}

cat("\n## Time of one sweep, dense (seconds per sweep: the sweeps of 6 random starts without moves, 1 thread)\n\n")
cat("| N | K | gaussian | poisson | bernoulli | degree-corrected | poisson / gaussian |\n|---|---|---|---|---|---|---|\n")
perSweep <- function(network, W, nUnits, K, starts, model) {
  r <- VellorinCore::searchBatch(network, W, nUnits, as.integer(K), "ignore", "none", NULL, starts,
                                 FALSE, 1L, model = model)
  sum(r$seconds) / sum(r$sweeps)
}
for (N in c(1000, 2000)) for (K in c(4, 16)) {
  p <- planted(N, K, 1)
  M <- array(as.double(p$x), c(N, N, 1)); W <- array(1, dim(M))
  set.seed(1)
  starts <- lapply(1:6, function(s) as.integer(sample(rep_len(0:(K - 1), N))))
  t <- vapply(c("gaussian", "poisson", "bernoulli", "degree-corrected"), function(m) {
    perSweep(if (m == "bernoulli") (M > 0) * 1 else M, W, as.integer(N), K, starts, m)
  }, 0)
  cat(sprintf("| %d | %d | %.4f | %.4f | %.4f | %.4f | %.2f |\n", N, K, t[1], t[2], t[3], t[4], t[2] / t[1]))
}

cat("\n## Time of one sweep, sparse (as above; counts on about 10 ties per unit)\n\n")
cat("| N | ties | K | gaussian | poisson | bernoulli | poisson / gaussian |\n|---|---|---|---|---|---|---|\n")
for (N in c(10000, 100000)) for (K in c(4, 16)) {
  set.seed(2)
  n <- 10 * N
  z <- sample(K, N, TRUE)
  rows <- sample(N, n, TRUE)
  same <- stats::runif(n) < 0.7
  cols <- ifelse(same, NA, sample(N, n, TRUE))
  byGroup <- split(seq_len(N), z)
  cols[same] <- vapply(rows[same], function(i) { g <- byGroup[[z[i]]]; g[sample.int(length(g), 1)] }, 1L)
  keep <- rows != cols & !duplicated(cbind(rows, cols))
  rows <- rows[keep]; cols <- cols[keep]
  values <- as.double(1 + stats::rpois(length(rows), 1))
  handleOf <- function(v) VellorinCore::sparseNetworkHandle(N, as.integer(N), 1L, rows - 1L, cols - 1L, NULL, v,
                                                            NULL, array(1, c(1, 1, 1)))
  counts <- handleOf(values); binary <- handleOf(rep(1, length(rows)))
  starts <- lapply(1:6, function(s) as.integer(sample(rep_len(0:(K - 1), N))))
  t <- c(perSweep(counts, NULL, NULL, K, starts, "gaussian"), perSweep(counts, NULL, NULL, K, starts, "poisson"),
         perSweep(binary, NULL, NULL, K, starts, "bernoulli"))
  cat(sprintf("| %d | %d | %d | %.4f | %.4f | %.4f | %.2f |\n", N, length(rows), K, t[1], t[2], t[3], t[2] / t[1]))
}

cat("\n## Karate, k = 2 (default starts, threads = 3)\n\n")
g <- make_graph("Zachary")
A <- as.matrix(as_adjacency_matrix(g))
factions <- rep(2L, 34); factions[c(1:8, 11:14, 17, 18, 20, 22)] <- 1L
cat("| model | units in the factions' split | ARI against the factions | criterion |\n|---|---|---|---|\n")
for (model in c("gaussian", "poisson", "degree-corrected")) {
  f <- fitBlockmodel(A, k = 2, seed = 1, threads = threads, progress = FALSE, model = model)
  agree <- max(sum(f$partition == factions), sum(f$partition != factions))
  cat(sprintf("| %s | %d of 34 | %.3f | %.4f |\n", model, agree, ari(f$partition, factions), f$criterion))
}

cat("\n## Planted degree-heterogeneous networks (Pareto propensities, shape 2.5; undirected), dense N = 1000, K = 4, default starts, threads = 3\n\n")
cat("omega: 0.004 between groups and `within` inside them (mean degree about 10 and 18).\n\n")
cat("| within | seed | ARI gaussian | ARI poisson | ARI degree-corrected | its criterion | from the planted partition | seconds |\n|---|---|---|---|---|---|---|---|\n")
for (within in c(0.03, 0.06)) for (seed in 1:3) {
  set.seed(100 + seed)
  N <- 1000; K <- 4
  theta <- (1 - stats::runif(N))^(-1 / 2.5)
  theta <- theta / mean(theta)
  z <- sample(K, N, TRUE)
  omega <- matrix(0.004, K, K); diag(omega) <- within
  mu <- omega[cbind(rep(z, N), rep(z, each = N))] * outer(theta, theta)
  x <- matrix(stats::rpois(N * N, mu), N)
  x[lower.tri(x)] <- t(x)[lower.tri(x)]
  diag(x) <- 0
  isolated <- rowSums(x) == 0
  x <- x[!isolated, !isolated]; z <- z[!isolated]
  a <- vapply(c("gaussian", "poisson", "degree-corrected"), function(m) {
    t0 <- proc.time()[["elapsed"]]
    f <- fitBlockmodel(x, k = K, seed = seed, threads = threads, progress = FALSE, model = m)
    c(ari(f$partition, z), proc.time()[["elapsed"]] - t0, f$criterion)
  }, c(0, 0, 0))
  fromPlanted <- fitBlockmodel(x, k = K, start = list(z), threads = threads, progress = FALSE,
                               model = "degree-corrected")$criterion
  cat(sprintf("| %g | %d | %.3f | %.3f | %.3f | %.1f | %.1f | %.1f |\n", within, seed, a[1, 1], a[1, 2], a[1, 3],
              a[3, 3], fromPlanted, a[2, 3]))
}
cat("\nload:", system("uptime", intern = TRUE), "\n")
