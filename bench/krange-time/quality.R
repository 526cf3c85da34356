# Search quality of a k range: the criterion at each k of `k = 2:6` from
# the range's fits against the best known (the lowest of a one-k run with
# nstart = 1000 and of every range fit seen), over 10 seeds, under the
# range's start budget of this build ("after") and under the budget of a
# single fit inside a range too ("before": startBudget() for every setting).
#
#   R_LIBS=$PWD/.rlib Rscript bench/krange-time/quality.R
#
# Networks: planted Poisson, 0/1 and Gaussian networks (k = 3 and 5 at
# N = 200, k = 4 at N = 500) and the small real ones (baker,
# notes_borrowing, karate). Threads: 3. Prints, per network and k, the seeds
# (of 10) at the best known before and after, and the worst relative gap.
suppressMessages(library(Vellorin))
ns <- asNamespace("Vellorin")
afterBudget <- get("rangeStartBudget", ns)
setBudget <- function(f) {
  unlockBinding("rangeStartBudget", ns)
  assign("rangeStartBudget", f, envir = ns)
  lockBinding("rangeStartBudget", ns)
}
seeds <- as.integer(Sys.getenv("SEEDS", "10"))
only <- Sys.getenv("ONLY", "")

planted <- function(family, N, k) {
  set.seed(100 * k + N)
  g <- sample(rep_len(seq_len(k), N)); same <- outer(g, g, "==")
  A <- switch(family,
              poisson = matrix(stats::rpois(N * N, ifelse(same, 0.4, 0.1)), N),
              binary = matrix(stats::rbinom(N * N, 1, ifelse(same, 0.2, 0.05)), N),
              gaussian = matrix(as.numeric(same) + stats::rnorm(N * N), N))
  diag(A) <- 0
  A
}
nets <- list()
for (fam in c("poisson", "binary", "gaussian")) {
  nets[[paste0(fam, "-k3-N200")]] <- planted(fam, 200, 3)
  nets[[paste0(fam, "-k5-N200")]] <- planted(fam, 200, 5)
  nets[[paste0(fam, "-k4-N500")]] <- planted(fam, 500, 4)
}
nets$baker <- vellorinNetwork("baker")
nets$notes_borrowing <- vellorinNetwork("notes_borrowing")
nets$karate <- igraph::make_graph("Zachary")
if (nzchar(only)) nets <- nets[grepl(only, names(nets))]

ks <- 2:6
rows <- list()
for (nm in names(nets)) {
  x <- nets[[nm]]
  t0 <- proc.time()[["elapsed"]]
  long <- vapply(ks, function(k) fitBlockmodel(x, k = k, nstart = 1000, seed = 99, threads = 3,
                                               progress = FALSE)$criterion, 0)
  crit <- list()
  for (variant in c("before", "after")) {
    setBudget(if (variant == "before") get("startBudget", ns) else afterBudget)
    crit[[variant]] <- vapply(seq_len(seeds), function(s) {
      fitBlockmodel(x, k = ks, seed = s, threads = 3, progress = FALSE)$krange$criterion
    }, numeric(length(ks)))
  }
  setBudget(afterBudget)
  best <- pmin(long, apply(crit$before, 1, min), apply(crit$after, 1, min))
  at <- function(m) rowSums(m <= best + 1e-10 * abs(best))
  gap <- function(m) apply((m - best) / abs(best), 1, max)
  rows[[nm]] <- data.frame(network = nm, k = ks, bestKnown = best, longRunAtBest = long <= best + 1e-10 * abs(best),
                           before = at(crit$before), after = at(crit$after),
                           gapBefore = signif(gap(crit$before), 2), gapAfter = signif(gap(crit$after), 2))
  print(rows[[nm]], row.names = FALSE)
  cat(nm, "seconds", proc.time()[["elapsed"]] - t0, "\n")
}
tab <- do.call(rbind, rows)
cat("\nSettings at >= 9 of", seeds, "seeds: before", sum(tab$before >= 9), "after", sum(tab$after >= 9),
    "of", nrow(tab), "\n")
print(tab, row.names = FALSE)
