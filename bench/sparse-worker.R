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
  h <- Vellorin:::sparseHandle(net$engine)
  clu <- as.integer(sim$partition - 1L)
  best <- Inf
  for (r in 1:3) {
    t <- elapsed(res <- VellorinCore::sparseOptimise(h, k, list(clu), "ignore", "none")[[1]])
    best <- min(best, t / res$sweeps)
  }
  say(ties = length(sim$network@x), sweeps = res$sweeps, perSweep = best)
}

if (task == "dense") {
  # Dense and sparse engines side by side from the same projection start.
  sim <- readRDS(args[2])
  net <- Vellorin:::prepareSparseNetwork(sim$network)
  set.seed(2)
  start <- Vellorin:::projectionStarts(net, k, 1)[[1]][[1]]
  A <- as.matrix(sim$network)
  ts <- elapsed(fs <- fitBlockmodel(sim$network, k = k, engine = "sparse", start = start))
  h <- Vellorin:::sparseHandle(net$engine)
  sweeps <- VellorinCore::sparseOptimise(h, k, list(start - 1L), "ignore", "none")[[1]]$sweeps
  td <- elapsed(fd <- fitBlockmodel(A, k = k, engine = "dense", start = start))
  say(ties = length(sim$network@x), sweeps = sweeps, sparsePerSweep = ts / sweeps,
      densePerSweep = td / sweeps, sparseCriterion = format(fs$criterion, digits = 15),
      denseCriterion = format(fd$criterion, digits = 15),
      relDiff = abs(fs$criterion - fd$criterion) / fd$criterion,
      sparseAri = adjustedRandIndex(fs$partition, sim$partition),
      denseAri = adjustedRandIndex(fd$partition, sim$partition),
      samePartition = identical(unname(fs$partition), unname(fd$partition)))
}
