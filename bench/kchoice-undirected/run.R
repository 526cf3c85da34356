# The model-chosen k on planted networks, directed and undirected: Poisson
# counts, binary ties, Gaussian and heteroscedastic Gaussian ties (a
# variance per group), planted k = 3, 4 and 5 in N units (groups of random
# sizes around N / k), plus networks without groups (k = 1) of each family
# and the karate club. k = 1:8, nstart = 10, one seed each. Beside it:
# "before", the choice that the same fits got when every ordered cell of an
# undirected network counted and model = "auto" took one model per kind of
# ties (the ICL of the same statistics with pairs counted twice), and mclust
# (Mclust(X, G = 1:8)) on a 10-dimensional spectral embedding X (the leading
# singular vectors of cbind(A, t(A)) scaled by their values).
#   N=300 CORES=3 R_LIBS=$PWD/.rlib Rscript bench/kchoice-undirected/run.R
# Prints the markdown tables of README.md and writes out-N.csv next to this
# script.
suppressMessages({ library(Vellorin); library(parallel); library(mclust); library(igraph) })
N <- as.integer(Sys.getenv("N", "300"))
cores <- as.integer(Sys.getenv("CORES", "3"))
here <- "bench/kchoice-undirected"

simulate <- function(family, k, undirected, seed) {
  set.seed(seed)
  g <- sample(rep_len(seq_len(k), N))
  same <- outer(g, g, "==")
  A <- switch(family,
    poisson = matrix(rpois(N * N, ifelse(same, 0.5, 0.1)), N),
    binary = matrix(rbinom(N * N, 1, ifelse(same, 0.25, 0.05)), N),
    gaussian = matrix(as.numeric(same) + rnorm(N * N, 0, 1), N),
    hetero = matrix(as.numeric(same) + rnorm(N * N, 0, c(0.3, 1, 2, 0.6, 1.5)[g]), N))
  if (k == 1L && family == "hetero") A <- matrix(rnorm(N * N, 0, 1), N)
  if (undirected) A[lower.tri(A)] <- t(A)[lower.tri(A)]
  diag(A) <- 0
  list(A = A, g = g)
}

# The choice of the same fits as before: every ordered cell counted, and
# model = "auto" one model per kind of ties.
beforeChoice <- function(fit, A) {
  net <- Vellorin:::prepareNetwork(A, NULL, NULL, NULL, Vellorin:::readOptions(), FALSE)
  net$undirected <- FALSE
  kind <- Vellorin:::resolveModel("auto", net, "ignore")$candidates[1]
  icl <- vapply(fit$fits, function(f) {
    st <- Vellorin:::partitionStatistics(net, Vellorin:::fitNativeGroups(f), Vellorin:::nativeSettings(f$k, "ignore"),
                                         pairs = FALSE)
    Vellorin:::modelICL(kind, f, st, net, "ignore")
  }, 0)
  fit$krange$k[which.max(icl)]
}

spectralK <- function(A, G = 1:8) {
  s <- svd(cbind(A, t(A)), nu = 10, nv = 0)
  X <- s$u %*% diag(s$d[1:10])
  mc <- tryCatch(Mclust(X, G = G, verbose = FALSE), error = function(e) NULL)
  if (is.null(mc)) NA_integer_ else mc$G
}

jobs <- rbind(
  expand.grid(family = c("poisson", "binary", "gaussian", "hetero"), k = 3:5, undirected = c(FALSE, TRUE),
              stringsAsFactors = FALSE),
  expand.grid(family = c("poisson", "binary", "gaussian", "hetero"), k = 1L, undirected = c(FALSE, TRUE),
              stringsAsFactors = FALSE))
t0 <- proc.time()[["elapsed"]]
res <- mclapply(seq_len(nrow(jobs)), function(j) {
  cs <- jobs[j, ]
  sim <- simulate(cs$family, cs$k, cs$undirected, seed = 2000 + j)
  tv <- system.time(fit <- fitBlockmodel(sim$A, k = 1:8, nstart = 10, seed = 1, threads = 1,
                                         progress = FALSE, parallel = FALSE))[["elapsed"]]
  data.frame(cs, N = N, chosen = unname(fit$k), model = fit$model, before = beforeChoice(fit, sim$A),
             mclust = spectralK(sim$A), seconds = tv, ari = Vellorin::adjustedRandIndex(fit, sim$g))
}, mc.cores = cores)
res <- do.call(rbind, res)
karate <- make_graph("Zachary")
fk <- fitBlockmodel(karate, k = 1:8, nstart = 10, seed = 1, threads = 1, progress = FALSE)
res <- rbind(res, data.frame(family = "karate", k = 2L, undirected = TRUE, N = 34L, chosen = unname(fk$k),
                             model = fk$model, before = beforeChoice(fk, as.matrix(as_adjacency_matrix(karate))),
                             mclust = spectralK(as.matrix(as_adjacency_matrix(karate))), seconds = NA, ari = NA))
write.csv(res, file.path(here, sprintf("out-%d.csv", N)), row.names = FALSE)

cat("\n| family | planted k | directed: chosen k (model) | before | mclust | undirected: chosen k (model) | before | mclust |\n|---|---|---|---|---|---|---|---|\n")
for (f in c("poisson", "binary", "gaussian", "hetero")) for (k in c(3:5, 1L)) {
  d <- res[res$family == f & res$k == k & !res$undirected, ]
  u <- res[res$family == f & res$k == k & res$undirected, ]
  cat(sprintf("| %s | %d | %d (%s) | %d | %d | %d (%s) | %d | %d |\n", f, k, d$chosen, d$model, d$before, d$mclust,
              u$chosen, u$model, u$before, u$mclust))
}
kr <- res[res$family == "karate", ]
cat(sprintf("| karate | 2 (factions) | | | | %d (%s) | %d | %d |\n", kr$chosen, kr$model, kr$before, kr$mclust))
right <- function(x, col) sum(x[[col]] == x$k, na.rm = TRUE)
planted <- res[res$family != "karate", ]
cat("\n| networks | right k now | before | mclust |\n|---|---|---|---|\n")
for (dir in c(FALSE, TRUE)) {
  x <- planted[planted$undirected == dir, ]
  cat(sprintf("| %s (%d) | %d | %d | %d |\n", if (dir) "undirected" else "directed", nrow(x),
              right(x, "chosen"), right(x, "before"), right(x, "mclust")))
}
cat(sprintf("| all (%d) | %d | %d | %d |\n", nrow(planted), right(planted, "chosen"), right(planted, "before"),
            right(planted, "mclust")))
cat(sprintf("\nN = %d, %d cores, %.0f s; load: %s\n", N, cores, proc.time()[["elapsed"]] - t0,
            paste(system("uptime", intern = TRUE))))
