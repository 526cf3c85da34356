# Summarises out/search.csv (and out/search-large.csv when present) as the
# markdown tables of README.md:  Rscript search-table.R
f3 <- function(x) ifelse(is.na(x), "-", formatC(x, digits = 3, format = "fg"))
for (file in c("out/search.csv", "out/search-large.csv")) {
  if (!file.exists(file)) next
  d <- utils::read.csv(file, stringsAsFactors = FALSE)
  planted <- d[!grepl("^(baker|notes_borrowing|parallel)", d$workload) & d$start %in% c("default", "random") &
                 !is.na(d$share_best), ]
  if (nrow(planted)) {
    cat("\n| workload | seeds | start | share of starts at the best | recovered | ARI (min) | time (s) | time to best (s) | expected time to best (s) | ratio random / default |\n")
    cat("|---|---|---|---|---|---|---|---|---|---|\n")
    for (w in unique(planted$workload)) {
      x <- planted[planted$workload == w, ]
      ed <- mean(x$expected_time_to_best[x$start == "default"])
      for (st in c("default", "random")) {
        y <- x[x$start == st, ]
        if (!nrow(y)) next
        e <- mean(y$expected_time_to_best)
        cat(sprintf("| %s | %d | %s | %s (min %s) | %d of %d | %s | %s | %s | %s | %s |\n", w, nrow(y), st,
                    f3(mean(y$share_best)), f3(min(y$share_best)), sum(y$recovered), nrow(y), f3(min(y$ARI)),
                    f3(mean(y$time)), f3(mean(y$time_to_best, na.rm = TRUE)), f3(e),
                    if (st == "random") f3(e / ed) else ""))
      }
    }
  }
  bundled <- d[grepl("^(baker|notes_borrowing)", d$workload), ]
  if (nrow(bundled)) {
    cat("\n| network, k, diagonal | default criterion | best known | best of 1000 random starts (sweep only) | default at the best | share of default starts at the best |\n")
    cat("|---|---|---|---|---|---|\n")
    for (i in seq_len(nrow(bundled))) {
      b <- bundled[i, ]
      ref <- min(b$best_known + 5e-4, b$best_random_1000, na.rm = TRUE)
      cat(sprintf("| %s | %.3f | %s | %.3f | %s | %s |\n", b$workload, b$criterion,
                  if (is.na(b$best_known)) "-" else sprintf("%.3f", b$best_known), b$best_random_1000,
                  if (b$criterion <= ref * (1 + 1e-9)) "yes" else "NO", f3(b$share_best)))
    }
  }
  leiden <- d[grepl("Poisson", d$workload), ]
  if (nrow(leiden)) {
    cat("\n| workload | seed | leiden ARI | leiden time (s) | default ARI | default time (s) | default / leiden |\n")
    cat("|---|---|---|---|---|---|---|\n")
    base <- sub(" \\(leiden\\)$", "", leiden$workload)
    for (w in unique(base)) for (s in unique(leiden$seed)) {
      l <- leiden[base == w & leiden$seed == s & leiden$start == "leiden", ]
      df <- leiden[base == w & leiden$seed == s & leiden$start == "default", ]
      if (!nrow(l) || !nrow(df)) next
      cat(sprintf("| %s | %d | %s | %s | %s | %s | %s |\n", w, s, f3(l$ARI), f3(l$time), f3(df$ARI), f3(df$time),
                  f3(df$time / l$time)))
    }
  }
  par <- d[grepl("^parallel", d$workload), ]
  if (nrow(par)) {
    cat("\n| run | time (s) | speed-up | speed-up / workers | identical to sequential |\n|---|---|---|---|---|\n")
    for (i in seq_len(nrow(par))) {
      w <- as.integer(sub(".*workers=", "", par$workload[i]))
      cat(sprintf("| %s | %s | %s | %s | %s |\n", par$workload[i], f3(par$time[i]), f3(par$speedup[i]),
                  f3(par$speedup[i] / w), par$identical[i]))
    }
  }
}
