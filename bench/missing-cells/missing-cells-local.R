# How many fits with missing cells (na.rm = TRUE) still have a single-unit
# move that lowers the criterion of the observed cells, with the sweeps
# alone (refine = FALSE) and with the exact moves (refine = TRUE, default):
#   R_LIBS=.rlib Rscript bench/missing-cells/missing-cells-local.R
library(Vellorin)
improvable <- function(A, k, seed, refine) {
  fit <- fitBlockmodel(A, k, na.rm = TRUE, nstart = 10, seed = seed, refine = refine)
  p <- fit$partition
  for (i in seq_along(p)) for (g in setdiff(seq_len(k), p[i])) {
    q <- p; q[i] <- g
    if (length(unique(q)) < k) next
    if (evaluatePartition(A, q, na.rm = TRUE)$criterion < fit$criterion * (1 - 1e-12)) return(TRUE)
  }
  FALSE
}
networks <- function(share, rep) {
  set.seed(rep)
  planted <- plantedPartition(k = 3, sizes = 8, noise = 0.8)$network
  planted[sample(length(planted), share * length(planted))] <- NA
  baker <- vellorinNetwork("baker")
  baker[sample(length(baker), share * length(baker))] <- NA
  list(baker = baker, planted = planted)
}
count <- function(refine) {
  do.call(rbind, lapply(c(0.1, 0.3, 0.5), function(share) {
    hits <- Reduce(`+`, lapply(1:10, function(rep) {
      vapply(networks(share, rep), improvable, NA, k = 3, seed = rep, refine = refine)
    }))
    data.frame(share = share, network = names(hits), improvable = unname(hits))
  }))
}
sweepsOnly <- count(FALSE)
withMoves <- count(TRUE)
out <- data.frame(sweepsOnly[1:2], sweepsOnly = sweepsOnly$improvable, withMoves = withMoves$improvable)
cat("Fits of 10 per row with an improving single-unit move:\n")
print(out, row.names = FALSE)
