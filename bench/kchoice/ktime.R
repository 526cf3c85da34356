# Time of k = 1:10 at N units against mclust (G = 1:10 on the profiles),
# measured side by side in one process, sequentially, one network per
# family (as bench/kchoice/kchoice.R, k = 5, signal level 4).
#   N=2000 FAMILIES=poisson R_LIBS=$PWD/.rlib Rscript bench/kchoice/ktime.R
suppressMessages({ library(Vellorin); library(mclust) })
N <- as.integer(Sys.getenv("N", "2000"))
rows <- list()
for (fam in strsplit(Sys.getenv("FAMILIES", "poisson,binary,gaussian"), ",")[[1]]) {
  set.seed(5)
  g <- sample(rep_len(1:5, N)); same <- outer(g, g, "==")
  A <- switch(fam, poisson = matrix(rpois(N * N, ifelse(same, 0.4, 0.1)), N),
              binary = matrix(rbinom(N * N, 1, ifelse(same, 0.2, 0.05)), N),
              gaussian = matrix(as.numeric(same) + rnorm(N * N, 0, 1), N))
  diag(A) <- 0
  tv <- system.time(f <- fitBlockmodel(A, k = 1:10, seed = 1, progress = FALSE, parallel = FALSE))[["elapsed"]]
  tm <- system.time(m <- Mclust(cbind(A, t(A)), G = 1:10, verbose = FALSE))[["elapsed"]]
  rows[[fam]] <- data.frame(family = fam, N = N, vellorin = tv, mclust = tm, ratio = tv / tm,
                            kVellorin = unname(f$k), kMclust = m$G,
                            starts = sum(vapply(f$fits, function(x) x$nstart, 0L)))
  print(rows[[fam]])
}
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
