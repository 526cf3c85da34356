# Two-mode default starts: how often a default call reaches the best known
# criterion on planted 1000 x 600 two-mode networks at k = 10 per mode:
# "before", the start budget counting the square embedding (1600 x 1600)
# and "mixed" running projection starts only; "now", the budget counting
# the real cells (rows x columns) and the five-kind cycle of small networks
# (projection, random, seeding, k-means++, random).
# The best known is the best of a long run (NSTART_BEST starts) and of every
# default call on that network.
#   R_LIBS=$PWD/.rlib Rscript bench/twomode-starts/twomode-starts.R
library(Vellorin)
threads <- as.integer(Sys.getenv("THREADS", "3"))
nBest <- as.integer(Sys.getenv("NSTART_BEST", "300"))
ns <- asNamespace("Vellorin")
now <- list(searchCells = get("searchCells", ns), smallStartCycle = get("smallStartCycle", ns))
before <- list(searchCells = function(net) sum(net$nUnits)^2 * length(net$relNames),
               smallStartCycle = function(strategy, net, sampled) strategy == "mixed" && sum(net$nUnits) <= 100L)
use <- function(rules) for (f in names(rules)) utils::assignInNamespace(f, rules[[f]], "Vellorin")

defaultCalls <- function(M, truth, rules) {
  use(rules)
  on.exit(use(now))
  do.call(rbind, lapply(1:10, function(s) {
    t <- system.time(f <- fitBlockmodel(M, k = c(10, 10), seed = s, threads = threads))[["elapsed"]]
    data.frame(seed = s, starts = f$nstart, criterion = f$criterion, seconds = t,
               ari = adjustedRandIndex(f, truth))
  }))
}

settings <- list(
  "equal groups, noise 1.5" = list(sizes = list(100, 60), noise = 1.5),
  "unequal groups, noise 1.5" = list(sizes = list(seq(55, 145, 10), seq(33, 87, 6)), noise = 1.5),
  "equal groups, noise 2" = list(sizes = list(100, 60), noise = 2))
rows <- list()
for (name in names(settings)) {
  set.seed(7)
  s <- settings[[name]]
  sim <- plantedPartition(k = 10, sizes = s$sizes, noise = s$noise, twoMode = TRUE)
  long <- fitBlockmodel(sim$network, k = c(10, 10), nstart = nBest, seed = 99, threads = threads)
  runs <- list(before = defaultCalls(sim$network, sim$partition, before),
               now = defaultCalls(sim$network, sim$partition, now))
  best <- min(long$criterion, unlist(lapply(runs, `[[`, "criterion")))
  for (count in names(runs)) {
    r <- runs[[count]]
    gap <- (r$criterion - best) / best
    rows[[length(rows) + 1L]] <- data.frame(
      network = name, rule = count, starts = paste(range(r$starts), collapse = "-"),
      at_best = sum(gap < 1e-10), worst_gap = signif(max(gap), 3), min_ari = round(min(r$ari), 3),
      median_s = round(stats::median(r$seconds), 2))
  }
}
print(do.call(rbind, rows), row.names = FALSE)
cat("threads", threads, "; load", readLines("/proc/loadavg"), "\n")
