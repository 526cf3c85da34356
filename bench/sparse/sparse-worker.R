# One measurement of the sparse-engine benchmark, in its own R process so
# that the process's peak memory belongs to it alone.  Prints one line
# "key=value ..." for the driver (sparse.R).
#   Rscript sparse-worker.R generate N TIES FILE
#   Rscript sparse-worker.R leiden FILE
#   Rscript sparse-worker.R vellorin FILE NSTART   (NSTART 0: the default call)
#   Rscript sparse-worker.R sweeps FILE
#   Rscript sparse-worker.R dense FILE
args <- commandArgs(TRUE)
task <- args[1]
suppressPackageStartupMessages({ library(Matrix); library(Vellorin) })
say <- function(...) { x <- list(...); cat(paste0(names(x), "=", unlist(x), collapse = " "), "\n") }
elapsed <- function(expr) { t0 <- proc.time()[["elapsed"]]; force(expr); proc.time()[["elapsed"]] - t0 }
k <- 10L

if (task == "generate") {
  n <- as.numeric(args[2]); ties <- as.numeric(args[3])
  sim <- plantedSparse(n = n, k = k, degree = round(ties / n), inside = 0.6, seed = 1)
  saveRDS(sim, args[4], compress = FALSE)
  say(n = n, ties = length(sim$network@x))
}

if (task == "leiden") {
  sim <- readRDS(args[2])
  g <- igraph::graph_from_adjacency_matrix(sim$network, mode = "directed", weighted = TRUE)
  g <- igraph::as.undirected(g, mode = "collapse", edge.attr.comb = "sum")
  sim$network <- NULL
  t <- elapsed(cl <- igraph::cluster_leiden(g, objective_function = "modularity",
                                            weights = igraph::E(g)$weight))
  say(time = t, ari = adjustedRandIndex(igraph::membership(cl), sim$partition),
      groups = length(unique(igraph::membership(cl))))
}

if (task == "vellorin") {
  sim <- readRDS(args[2]); nstart <- as.integer(args[3])
  t <- elapsed(fit <- if (nstart > 0) fitBlockmodel(sim$network, k = k, engine = "sparse", nstart = nstart, seed = 1)
                      else fitBlockmodel(sim$network, k = k, engine = "sparse", seed = 1))
  say(time = t, ari = adjustedRandIndex(fit$partition, sim$partition), starts = fit$nstart,
      criterion = format(fit$criterion, digits = 12))
}

if (task == "sweeps") {
  # Time per sweep (with its block means and criterion) against ties: from
  # the planted partition, on a network built beforehand.
  sim <- readRDS(args[2])
  net <- Vellorin:::prepareSparseNetwork(sim$network)
  h <- Vellorin:::sparseHandle(net$handle)
  clu <- as.integer(sim$partition - 1L)
  best <- Inf
  for (r in 1:3) {
    t <- elapsed(res <- VellorinCore:::sparseOptimise(h, k, list(clu), "ignore", "none")[[1]])
    best <- min(best, t / res$sweeps)
  }
  say(ties = length(sim$network@x), sweeps = res$sweeps, perSweep = best)
}

if (task == "dense") {
  # Dense and sparse engines side by side from the same projection start:
  # whole optimisations (tarvex and the sparse routine), each divided by the
  # sweeps it made.
  sim <- readRDS(args[2])
  net <- Vellorin:::networkFor(sim$network, engine = "sparse")
  set.seed(2)
  ctx <- Vellorin:::startContext("projection", net, k, "ignore")
  start <- Vellorin:::buildStart(ctx, 1L, 1L)[[1]] - 1L
  h <- Vellorin:::sparseHandle(net$handle)
  ts <- elapsed(rs <- VellorinCore:::sparseOptimise(h, k, list(start), "ignore", "none")[[1]])
  N <- nrow(sim$network)
  M <- array(as.matrix(sim$network), c(N, N, 1L))
  W <- array(1, c(N, N, 1L))
  td <- elapsed(rd <- tarvex(M, start, W, N, k, "ignore", "none"))
  # The criterion of the sparse result's partition, summed in long double
  # by R's sum() (column blocks of 500), with that partition's block means.
  IM <- VellorinCore::sparseEvaluate(h, k, rs$bestClu, "ignore", "none")$IM[, , 1]
  g <- rs$bestClu + 1L
  exact <- 0
  for (j0 in seq(1L, N, by = 500L)) {
    cols <- j0:min(N, j0 + 499L)
    D <- (M[, cols, 1] - IM[g, g[cols]])^2
    D[cbind(cols, seq_along(cols))] <- 0
    exact <- exact + sum(D)
  }
  say(ties = length(sim$network@x), sweeps = rs$sweeps, sparsePerSweep = ts / rs$sweeps,
      exactRelDiffSparse = abs(rs$bestCf - exact) / exact,
      exactRelDiffDense = if (identical(rs$bestClu, rd$bestClu)) abs(rd$bestCf - exact) / exact else NA,
      densePerSweep = td / rs$sweeps, sparseCriterion = format(rs$bestCf, digits = 15),
      denseCriterion = format(rd$bestCf, digits = 15),
      relDiff = abs(rs$bestCf - rd$bestCf) / rd$bestCf,
      sparseAri = adjustedRandIndex(rs$bestClu, sim$partition),
      denseAri = adjustedRandIndex(rd$bestClu, sim$partition),
      samePartition = identical(rs$bestClu, rd$bestClu))
}
