# Threads benchmark: the batch search on 1, 4 and 8 threads side by side,
# the default call against igraph's leiden, the sparse sweep per unit and
# per tie, and peak extra memory.
#
#   Rscript threads.R [parts]     parts: dense large leiden sweep memory (default: all)
#
# Writes out/threads.csv and out/threads.log. Each figure is measured in one
# run, side by side; the machine's load (uptime) is logged with them.
args <- commandArgs(TRUE)
lib <- Sys.getenv("SEARCH_LIB", "../../.rlib")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Vellorin))
parts <- if (length(args)) args else c("dense", "large", "leiden", "sweep", "memory")
dir.create("out", showWarnings = FALSE)
logFile <- file.path("out", "threads.log")
log <- function(...) {
  line <- paste0(format(Sys.time(), "%H:%M:%S"), " ", ...)
  cat(line, "\n", sep = ""); cat(line, "\n", sep = "", file = logFile, append = TRUE)
}
rows <- list()
record <- function(...) {
  r <- data.frame(..., stringsAsFactors = FALSE)
  rows[[length(rows) + 1L]] <<- r
  log(paste(names(r), format(r), sep = "=", collapse = " "))
}
load <- function() paste(round(as.numeric(strsplit(sub(".*load average: ", "", system("uptime", intern = TRUE)), ", ")[[1]]), 1), collapse = " ")
elapsed <- function(expr) { t0 <- proc.time()[["elapsed"]]; force(expr); proc.time()[["elapsed"]] - t0 }
fit <- function(...) fitBlockmodel(..., progress = FALSE)

# Dense: the whole call and its starts (all after the once-per-network
# set-up: timing$search) for threads 1, 4, 8, one after the other.
denseRuns <- function(N, nstart, threads, label) {
  set.seed(1)
  sim <- plantedPartition(k = 5, sizes = N / 5, noise = 1)
  for (th in threads) {
    t <- elapsed(f <- fit(sim$network, 5, nstart = nstart, seed = 1, threads = th))
    record(part = label, N = N, nstart = nstart, threads = th, whole = t, starts = f$timing$search,
           setup = f$timing$setup, criterion = f$criterion,
           ari = adjustedRandIndex(f$partition, sim$partition), load = load())
  }
}

if ("dense" %in% parts) denseRuns(2000L, 28L, c(1L, 4L, 8L), "dense")
if ("large" %in% parts) denseRuns(as.integer(Sys.getenv("LARGE_N", "8000")), 16L, c(1L, 8L), "large")

# Leiden (modularity, one core, the call alone) against the default call
# with 8 threads: dense assortative Poisson counts and planted sparse
# networks.
poissonNetwork <- function(N, k = 4) {
  set.seed(3)
  g <- sample(rep(seq_len(k), length.out = N))
  rate <- ifelse(outer(g, g, "=="), 1.5, 1.0)
  A <- matrix(rpois(N * N, rate), N)
  A[lower.tri(A)] <- t(A)[lower.tri(A)]
  diag(A) <- 0
  list(network = A, partition = g)
}
leidenRun <- function(graph, truth) {
  set.seed(1)
  t <- elapsed(cl <- igraph::cluster_leiden(graph, objective_function = "modularity",
                                            weights = igraph::E(graph)$weight, n_iterations = -1))
  list(time = t, ari = adjustedRandIndex(igraph::membership(cl), truth))
}
if ("leiden" %in% parts) {
  for (N in c(2000L, 4000L)) {
    sim <- poissonNetwork(N)
    g <- igraph::graph_from_adjacency_matrix(sim$network, mode = "undirected", weighted = TRUE)
    l <- leidenRun(g, sim$partition)
    t <- elapsed(f <- fit(sim$network, 4, seed = 1, threads = 8))
    record(part = "leiden-dense", N = N, leiden = l$time, leidenAri = l$ari, vellorin = t,
           vellorinAri = adjustedRandIndex(f$partition, sim$partition), ratio = t / l$time,
           load = load())
  }
  for (n in as.integer(strsplit(Sys.getenv("SPARSE_N", "10000,100000"), ",")[[1]])) {
    sim <- plantedSparse(n = n, k = 10, degree = 10, seed = 1)
    g <- igraph::graph_from_adjacency_matrix(sim$network, mode = "directed", weighted = TRUE)
    g <- igraph::as.undirected(g, mode = "collapse", edge.attr.comb = "sum")
    l <- leidenRun(g, sim$partition)
    t <- elapsed(f <- fit(sim$network, 10, seed = 1, threads = 8))
    record(part = "leiden-sparse", N = n, leiden = l$time, leidenAri = l$ari, vellorin = t,
           vellorinAri = adjustedRandIndex(f$partition, sim$partition), ratio = t / l$time,
           load = load())
  }
}

# One sparse sweep per unit and per tie at N = 100,000 (k = 10): the sweep
# alone (sparse-sweep.cpp, best of 5) from the planted partition on networks
# of 5 and 20 ties per unit; time per sweep = a N + b ties.
if ("sweep" %in% parts) {
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", system.file("include", package = "VellorinCore")),
             PKG_CXXFLAGS = "-ffp-contract=off")
  Rcpp::sourceCpp("sparse-sweep.cpp")
  perSweep <- function(degree) {
    sim <- plantedSparse(n = 100000, k = 10, degree = degree, seed = 1)
    A <- sim$network
    cols <- rep.int(seq_len(ncol(A)) - 1L, diff(A@p))
    t <- sparseSweepSeconds(100000L, A@i, cols, A@x, 10L, as.integer(sim$partition - 1L), 5L)
    c(ties = length(A@x), t = t)
  }
  a <- perSweep(5); b <- perSweep(20)
  perTie <- (b[["t"]] - a[["t"]]) / (b[["ties"]] - a[["ties"]])
  perUnit <- (a[["t"]] - perTie * a[["ties"]]) / 100000
  record(part = "sweep", N = 100000L, nsPerUnit = 1e9 * perUnit, nsPerTie = 1e9 * perTie,
         sweep5 = a[["t"]], sweep20 = b[["t"]], load = load())
}

# Peak extra memory of one call at N = 4000 (a matrix, weights = NULL), in a
# child process per thread count.
if ("memory" %in% parts) {
  child <- function(th) {
    script <- tempfile(fileext = ".R")
    writeLines(c(sprintf(".libPaths(c('%s', .libPaths())); library(Vellorin)", normalizePath(lib)),
      "hwm <- function() { x <- readLines('/proc/self/status'); as.numeric(gsub('[^0-9]', '', x[grepl('^VmHWM', x)])) / 1024 }",
      "rss <- function() { x <- readLines('/proc/self/status'); as.numeric(gsub('[^0-9]', '', x[grepl('^VmRSS', x)])) / 1024 }",
      "set.seed(1); A <- plantedPartition(k = 5, sizes = 800, noise = 1)$network; invisible(gc())",
      "cat('5', file = '/proc/self/clear_refs'); base <- rss()",
      sprintf("f <- fitBlockmodel(A, 5, nstart = 8, seed = 1, progress = FALSE, threads = %d)", th),
      "cat(hwm() - base, '\\n')"), script)
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE)
    as.numeric(out[length(out)])
  }
  mw <- 16 * 4000^2 / 2^20
  for (th in c(1L, 8L)) {
    peak <- child(th)
    record(part = "memory", N = 4000L, threads = th, peakMB = peak, networkPlusWeightsMB = mw,
           ratio = peak / mw, load = load())
  }
}

all <- do.call(rbind, lapply(rows, function(r) {
  cols <- unique(unlist(lapply(rows, names)))
  r[setdiff(cols, names(r))] <- NA
  r[cols]
}))
utils::write.csv(all, file.path("out", "threads.csv"), row.names = FALSE)
log("done")
