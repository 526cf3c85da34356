# Cost of leaving missing cells out (na.rm = TRUE) against the fit of the
# complete network, side by side in one run, and the recovery of the planted
# groups:
#   R_LIBS=.rlib Rscript bench/missing-cells/missing-cells.R
library(Vellorin)
invisible(fitBlockmodel(vellorinNetwork("baker"), 2, nstart = 2, seed = 1))  # warm-up
rows <- lapply(c(48L, 100L, 200L, 400L), function(n) {
  set.seed(1)
  sim <- plantedPartition(k = 4, sizes = n / 4, noise = 1)
  holes <- sim$network
  holes[sample(length(holes), 0.2 * length(holes))] <- NA
  complete <- system.time(full <- fitBlockmodel(sim$network, 4, nstart = 5, seed = 1))[["elapsed"]]
  missing <- system.time(part <- fitBlockmodel(holes, 4, na.rm = TRUE, nstart = 5, seed = 1))[["elapsed"]]
  data.frame(N = n, ratio = round(missing / max(complete, 1e-3)),
             ariComplete = round(adjustedRandIndex(full, sim$partition), 2),
             ariMissing = round(adjustedRandIndex(part, sim$partition), 2))
})
print(do.call(rbind, rows), row.names = FALSE)
