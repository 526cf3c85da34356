# The sparse default call at 10^5 units / 10^6 ties (plantedSparse(n = 1e5,
# k = 10, degree = 10)) against igraph's cluster_leiden(objective_function =
# "modularity", n_iterations = 2) on the same graph (A + A', undirected,
# weighted; built once, outside the timing). Vellorin on 1 and 3 threads,
# leiden on one (igraph's is serial); the three runs of a repetition side by
# side, medians of 3 repetitions. Also the share of R's garbage collector
# in the Vellorin call (gc.time()).
#   R_LIBS=<library> Rscript bench/speed/sparse-call.R [label]
label <- commandArgs(trailingOnly = TRUE)[1]
suppressMessages({ library(Vellorin); library(igraph) })
sim <- plantedSparse(n = 100000, k = 10, degree = 10, seed = 1)
g <- graph_from_adjacency_matrix(sim$network + Matrix::t(sim$network), mode = "undirected", weighted = TRUE)
invisible(gc.time(TRUE))
secs <- function(expr) { t0 <- Sys.time(); force(expr); as.numeric(Sys.time() - t0, units = "secs") }
vellorin <- function(t) {
  g0 <- gc.time()[1]
  s <- secs(fit <- fitBlockmodel(sim$network, k = 10, seed = 1, threads = t, progress = FALSE))
  c(s, (gc.time()[1] - g0) / s, adjustedRandIndex(fit, sim$partition))
}
leiden <- function() {
  set.seed(1)
  s <- secs(cl <- cluster_leiden(g, objective_function = "modularity", n_iterations = 2))
  c(s, adjustedRandIndex(membership(cl), sim$partition))
}
invisible(vellorin(1L))
rows <- t(replicate(3, { a <- vellorin(1L); b <- vellorin(3L); l <- leiden()
  c(v1 = a[1], v3 = b[1], leiden = l[1], gc1 = a[2], gc3 = b[2], ari_v = a[3], ari_leiden = l[2]) }))
med <- apply(rows, 2, median)
cat(sprintf(paste("%s: Vellorin 1 thread %.2f s (gc %.0f %%), 3 threads %.2f s (gc %.0f %%), leiden %.2f s;",
                  "ratio to leiden %.2fx (1 thread), %.2fx (3 threads); ARI %.3f vs leiden %.3f\n"),
            label, med[["v1"]], 100 * med[["gc1"]], med[["v3"]], 100 * med[["gc3"]], med[["leiden"]],
            med[["v1"]] / med[["leiden"]], med[["v3"]] / med[["leiden"]], med[["ari_v"]], med[["ari_leiden"]]))
cat("pair ratios (3 threads / leiden):", sprintf("%.2f", rows[, "v3"] / rows[, "leiden"]), "\n")
cat("load:", system("uptime", intern = TRUE), "\n")
