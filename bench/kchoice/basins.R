# Search benchmark on real networks: for the bundled networks, sna's
# coleman (two relations), network's flo and igraph's karate, k = 2..6 and
# each diagonal option, the share of seeds 1..10 whose default call reaches
# the best criterion known, for one k at a time (`k = k`) and for the range
# (`k = 2:6`, fitted as a path). The best known is the lowest criterion of
# `NSTART` starts of each strategy (random, kmeans++, projection) and of
# every default call. Run from the repository root with the package
# installed, e.g.
#   R_LIBS=$PWD/.rlib Rscript bench/kchoice/basins.R            (NSTART=1000, 8 cores)
#   NSTART=200 CORES=4 R_LIBS=$PWD/.rlib Rscript bench/kchoice/basins.R
# Writes bench/kchoice/out/basins.csv and prints the table of bench/kchoice/README.md.
suppressMessages({ library(Vellorin); library(parallel) })
nstartBest <- as.integer(Sys.getenv("NSTART", "1000"))
cores <- as.integer(Sys.getenv("CORES", "8"))
data(coleman, package = "sna"); data(flo, package = "network")
nets <- list(
  baker = list(net = vellorinNetwork("baker")),
  notes_borrowing = list(net = vellorinNetwork("notes_borrowing")),
  coleman = list(net = coleman, args = list(relations = "first")),
  flo = list(net = flo),
  karate = list(net = igraph::make_graph("Zachary")))
ks <- 2:6; diags <- c("ignore", "same", "seperate")
fit <- function(nm, ...) do.call(fitBlockmodel, c(list(nets[[nm]]$net), nets[[nm]]$args, list(...),
                                                  progress = FALSE, parallel = FALSE))
jobs <- expand.grid(net = names(nets), diagonal = diags, stringsAsFactors = FALSE)
t0 <- proc.time()[["elapsed"]]
res <- mclapply(seq_len(nrow(jobs)), function(j) {
  nm <- jobs$net[j]; d <- jobs$diagonal[j]
  best <- sapply(ks, function(k) min(sapply(c("random", "kmeans++", "projection"), function(st)
    fit(nm, k = k, diagonal = d, start = st, nstart = nstartBest, seed = 1)$criterion)))
  single <- sapply(1:10, function(s) sapply(ks, function(k) fit(nm, k = k, diagonal = d, seed = s)$criterion))
  range <- sapply(1:10, function(s) vapply(fit(nm, k = ks, diagonal = d, seed = s)$fits, criterion, 0))
  best <- pmin(best, apply(single, 1, min), apply(range, 1, min))
  tol <- 1e-10 * abs(best)
  data.frame(network = nm, diagonal = d, k = ks, best = best,
             single = rowMeans(single <= best + tol), range = rowMeans(range <= best + tol),
             singleGap = apply(single, 1, max) / best - 1, rangeGap = apply(range, 1, max) / best - 1)
}, mc.cores = cores)
tab <- do.call(rbind, res)
dir.create("bench/kchoice/out", showWarnings = FALSE)
utils::write.csv(tab, "bench/kchoice/out/basins.csv", row.names = FALSE)
cat(sprintf("starts per strategy for the best known: %d; %.0f s on %d cores\n",
            nstartBest, proc.time()[["elapsed"]] - t0, cores))
print(tab, digits = 4, row.names = FALSE)
cat(sprintf("\nsettings: %d; seeds reaching the best, k = k: >= 9 of 10 in %d, mean %.3f; k = 2:6: >= 9 of 10 in %d, mean %.3f\n",
            nrow(tab), sum(tab$single >= 0.9), mean(tab$single), sum(tab$range >= 0.9), mean(tab$range)))
