# Search quality of the sparse default call before and after a change of its
# starts: ARI to the planted groups and criterion, on planted sparse networks
# (plantedSparse()), each fitted with the default call at several seeds.
#   R_LIBS=<library> Rscript bench/speed/sparse-quality.R <out.csv> [threads]
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
threads <- if (length(args) > 1) as.integer(args[2]) else 3L
suppressMessages(library(Vellorin))
cases <- expand.grid(n = c(5000L, 20000L), k = c(4L, 10L), degree = c(6L, 12L), inside = c(0.4, 0.6))
cases <- rbind(cases, data.frame(n = 100000L, k = 10L, degree = 10L, inside = 0.6))
rows <- list()
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  sim <- plantedSparse(n = cs$n, k = cs$k, degree = cs$degree, inside = cs$inside, seed = 100 + i)
  for (s in 1:3) {
    t <- system.time(fit <- suppressMessages(fitBlockmodel(sim$network, k = cs$k, seed = s, threads = threads,
                                                           progress = FALSE)))[["elapsed"]]
    rows[[length(rows) + 1L]] <- data.frame(cs, seed = s, ari = adjustedRandIndex(fit, sim$partition),
                                            criterion = fit$criterion, seconds = t)
  }
  cat(sprintf("%d/%d\n", i, nrow(cases)))
}
write.csv(do.call(rbind, rows), out, row.names = FALSE)
