# A k range under its searched model against the least-squares range of
# before: k chosen, model, ARI against the planted groups and time, on
# planted count networks (homogeneous, and with Pareto degree propensities).
# Run with R_LIBS pointing at the library to measure; threads 3.
library(Vellorin)
planted <- function(N, k, pin, pout, pareto, seed) {
  set.seed(seed)
  g <- sample(rep(seq_len(k), length.out = N))
  theta <- if (pareto) { t <- 1 / runif(N)^(1 / 2.5); t / mean(t) } else rep(1, N)
  B <- matrix(pout, k, k); diag(B) <- pin
  A <- matrix(rpois(N * N, outer(theta, theta) * B[g, g]), N); diag(A) <- 0
  list(A = A, g = g)
}
nets <- list(
  "homogeneous N=120 k=3" = planted(120, 3, 0.8, 0.1, FALSE, 33),
  "homogeneous N=500 k=4" = planted(500, 4, 0.3, 0.05, FALSE, 2),
  "Pareto N=200 k=3" = planted(200, 3, 0.25, 0.03, TRUE, 5),
  "Pareto N=1000 k=4" = planted(1000, 4, 0.1, 0.01, TRUE, 7))
rows <- list()
for (nm in names(nets)) {
  x <- nets[[nm]]
  for (m in c("auto", "poisson", "degree-corrected")) {
    t <- system.time(f <- fitBlockmodel(x$A, k = 1:6, model = m, seed = 1, threads = 3))[["elapsed"]]
    rows[[length(rows) + 1L]] <- data.frame(network = nm, model = m, chosen = f$model,
                                            searched = f$fits[[1]]$model, k = unname(f$k),
                                            ARI = round(adjustedRandIndex(f, x$g), 3), seconds = round(t, 2))
  }
}
print(do.call(rbind, rows), row.names = FALSE)
