# The table of bench/speed/README.md from two runs of sparse-quality.R.
#   Rscript bench/speed/quality-table.R before.csv after.csv
a <- commandArgs(trailingOnly = TRUE)
b <- read.csv(a[1]); f <- read.csv(a[2])
m <- merge(b, f, by = c("n", "k", "degree", "inside", "seed"), suffixes = c("_before", "_after"))
m$rel <- (m$criterion_after - m$criterion_before) / abs(m$criterion_before)
key <- interaction(m$n, m$k, m$degree, m$inside, drop = TRUE)
rows <- lapply(split(m, key), function(d) data.frame(
  n = d$n[1], k = d$k[1], degree = d$degree[1], inside = d$inside[1],
  ARI_before = sprintf("%.3f", mean(d$ari_before)), ARI_after = sprintf("%.3f", mean(d$ari_after)),
  criterion_change = sprintf("%+.1e", median(d$rel)),
  lower_same_higher = sprintf("%d/%d/%d", sum(d$rel < -1e-12), sum(abs(d$rel) <= 1e-12), sum(d$rel > 1e-12))))
tab <- do.call(rbind, rows)
tab <- tab[order(tab$n, tab$k, tab$degree, tab$inside), ]
cat("|", paste(names(tab), collapse = " | "), "|\n|", paste(rep("---", ncol(tab)), collapse = " | "), "|\n")
for (i in seq_len(nrow(tab))) cat("|", paste(unlist(tab[i, ]), collapse = " | "), "|\n")
cat(sprintf("\nAll %d fits: criterion lower after %d, the same %d, higher %d; mean ARI %.4f before, %.4f after.\n",
            nrow(m), sum(m$rel < -1e-12), sum(abs(m$rel) <= 1e-12), sum(m$rel > 1e-12),
            mean(m$ari_before), mean(m$ari_after)))
