# Choice of k from k = 1:10 on planted networks: assortative Poisson counts
# (rate 0.1 between groups, 2, 4 or 8 times that inside), binary ties
# (probability 0.05 between groups, 2, 4 or 8 times that inside) and
# Gaussian ties (plantedPartition, noise 0.5, 1 and 1.5), N units in k = 2..8
# equal groups, one seed each. Against mclust on the units' profiles (rows
# and columns; Mclust(cbind(A, t(A)), G = 1:10)) and leiden's community
# count (igraph::cluster_leiden, modularity, resolution 1, on the graph of
# the ties, weighted and made undirected). Run from the repository root:
#   N=500 CORES=8 R_LIBS=$PWD/.rlib Rscript bench/kchoice/kchoice.R
# (FAMILIES=poisson,binary LEVELS=4 KS=2,4,6,8 choose a subset; ONLY=3,9
# reruns networks of the grid by number).
# Writes bench/kchoice/out/kchoice-N.csv and prints the summary of bench/kchoice/README.md.
suppressMessages({ library(Vellorin); library(parallel); library(mclust); library(igraph) })
N <- as.integer(Sys.getenv("N", "500"))
cores <- as.integer(Sys.getenv("CORES", "8"))
families <- Sys.getenv("FAMILIES", "poisson,binary,gaussian")
families <- strsplit(families, ",")[[1]]
levels <- as.numeric(strsplit(Sys.getenv("LEVELS", "2,4,8"), ",")[[1]])
ks <- as.integer(strsplit(Sys.getenv("KS", "2,3,4,5,6,7,8"), ",")[[1]])
simulate <- function(family, k, level, seed) {
  set.seed(seed)
  g <- sample(rep_len(seq_len(k), N))
  same <- outer(g, g, "==")
  A <- switch(family,
    poisson = matrix(rpois(N * N, ifelse(same, 0.1 * level, 0.1)), N),
    binary = matrix(rbinom(N * N, 1, ifelse(same, 0.05 * level, 0.05)), N),
    gaussian = {
      noise <- c(`2` = 0.5, `4` = 1, `8` = 1.5)[[as.character(level)]]
      matrix(as.numeric(same) + rnorm(N * N, 0, noise), N)
    })
  diag(A) <- 0
  dimnames(A) <- list(paste0("u", seq_len(N)), paste0("u", seq_len(N)))
  list(A = A, g = g)
}
jobs <- expand.grid(family = families, k = ks, level = levels, stringsAsFactors = FALSE)
# ONLY=3,9 reruns those networks of the grid alone (same seeds).
only <- Sys.getenv("ONLY", "")
run <- if (nzchar(only)) as.integer(strsplit(only, ",")[[1]]) else seq_len(nrow(jobs))
t0 <- proc.time()[["elapsed"]]
res <- mclapply(run, function(j) {
  cs <- jobs[j, ]
  sim <- simulate(cs$family, cs$k, cs$level, seed = 1000 + j)
  tv <- system.time(fit <- fitBlockmodel(sim$A, k = 1:10, seed = 1, progress = FALSE, parallel = FALSE))[["elapsed"]]
  # The one-variance Gaussian ICL of the same fits (the choice before models).
  net1 <- list(relNames = "1", twoMode = FALSE, nUnits = N)
  iclG <- vapply(fit$fits, function(f) Vellorin:::gaussianICL(f, net1, N * (N - 1), "ignore"), 0)
  tm <- system.time(mc <- tryCatch(Mclust(cbind(sim$A, t(sim$A)), G = 1:10, verbose = FALSE),
                                   error = function(e) NULL))[["elapsed"]]
  leiden <- if (cs$family == "gaussian") NA else {
    gr <- graph_from_adjacency_matrix(sim$A + t(sim$A), mode = "undirected", weighted = TRUE, diag = FALSE)
    set.seed(1)
    length(unique(membership(cluster_leiden(gr, objective_function = "modularity", resolution = 1))))
  }
  data.frame(family = cs$family, k = cs$k, level = cs$level, model = fit$model,
             chosen = unname(fit$k), gaussian = which.max(iclG),
             mclust = if (is.null(mc)) NA else mc$G, leiden = leiden,
             ari = Vellorin::adjustedRandIndex(fit, sim$g), tVellorin = tv, tMclust = tm)
}, mc.cores = cores)
tab <- do.call(rbind, res)
dir.create("bench/kchoice/out", showWarnings = FALSE)
utils::write.csv(tab, sprintf("bench/kchoice/out/kchoice-%d%s.csv", N, if (nzchar(only)) "-only" else ""), row.names = FALSE)
cat(sprintf("N = %d: %d networks, %.0f s on %d cores\n", N, nrow(tab), proc.time()[["elapsed"]] - t0, cores))
print(tab, digits = 3, row.names = FALSE)
hit <- function(x, k) !is.na(x) & x == k
for (f in unique(tab$family)) {
  s <- tab[tab$family == f, ]
  cat(sprintf("%-8s chosen model %s: right k %d of %d (Gaussian one-variance ICL %d); mclust %d; leiden %d; %s\n",
              f, paste(unique(s$model), collapse = "/"), sum(hit(s$chosen, s$k)), nrow(s), sum(hit(s$gaussian, s$k)),
              sum(hit(s$mclust, s$k)), sum(hit(s$leiden, s$k)),
              if (f == "gaussian") "" else sprintf("right where leiden is right: %d of %d",
                sum(hit(s$chosen, s$k) & hit(s$leiden, s$k)), sum(hit(s$leiden, s$k)))))
}
cat(sprintf("median time of k = 1:10 (auto model): %.2f s; mclust G = 1:10: %.2f s; ratio of medians %.2f\n",
            median(tab$tVellorin), median(tab$tMclust), median(tab$tVellorin) / median(tab$tMclust)))
