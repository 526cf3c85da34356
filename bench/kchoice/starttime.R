# The cost of the default number of starts: the default call (starts by the
# network's size, more while they disagree) against the same call with
# nstart = 10 (the earlier default), one process, side by side, on the real
# networks of bench/kchoice/basins.R (k = 3 and 6) and on planted Poisson networks
# of N units in 4 groups (bench/kchoice/neighbours.R's family) at k = 4 and 5.
#   R_LIBS=$PWD/.rlib Rscript bench/kchoice/starttime.R
# Threads: the default rule (half the cores). Prints one row per case and
# writes bench/kchoice/out/starttime.csv.
suppressMessages(library(Vellorin))
data(coleman, package = "sna"); data(flo, package = "network")
planted <- function(N) {
  set.seed(77)
  g <- sample(rep_len(1:4, N)); same <- outer(g, g, "==")
  A <- matrix(rpois(N * N, ifelse(same, 0.4, 0.1)), N)
  diag(A) <- 0
  A
}
cases <- list(
  list(name = "notes_borrowing", net = vellorinNetwork("notes_borrowing"), ks = c(3, 6)),
  list(name = "coleman", net = coleman, args = list(relations = "first"), ks = c(3, 6)),
  list(name = "flo", net = flo, ks = c(3, 6)),
  list(name = "karate", net = igraph::make_graph("Zachary"), ks = c(3, 6)),
  list(name = "planted 300", net = planted(300), ks = c(4, 5)),
  list(name = "planted 500", net = planted(500), ks = c(4, 5)),
  list(name = "planted 1000", net = planted(1000), ks = c(4, 5)),
  list(name = "planted 2000", net = planted(2000), ks = c(4, 5)))
reps <- as.integer(Sys.getenv("REPS", "3"))
timed <- function(cs, k, nstart) {
  call <- function() do.call(fitBlockmodel, c(list(cs$net, k = k, nstart = nstart, seed = 1,
                                                  progress = FALSE, parallel = FALSE), cs$args))
  fit <- call()
  t <- median(replicate(reps, system.time(call())[["elapsed"]]))
  list(t = t, fit = fit)
}
rows <- list()
for (cs in cases) for (k in cs$ks) {
  d <- timed(cs, k, NULL); ten <- timed(cs, k, 10L)
  rows[[length(rows) + 1L]] <- data.frame(network = cs$name, k = k, starts = d$fit$nstart,
    added = d$fit$extraStarts, default = d$t, ten = ten$t, ratio = d$t / ten$t,
    gain = ten$fit$criterion / d$fit$criterion - 1)
  print(rows[[length(rows)]], digits = 3, row.names = FALSE)
}
tab <- do.call(rbind, rows)
dir.create("bench/kchoice/out", showWarnings = FALSE)
utils::write.csv(tab, "bench/kchoice/out/starttime.csv", row.names = FALSE)
print(tab, digits = 3, row.names = FALSE)
