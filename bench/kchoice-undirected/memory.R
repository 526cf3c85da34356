# Peak R heap of a k range against one k, and the time share of the block
# statistics, on a planted network of N = 3000 units (3 groups, Poisson
# counts), nstart = 4, threads = 3. Each measurement runs in a fresh
# Rscript on the library given by LIB (so the code before and after can be
# compared):
#   LIB=$PWD/.rlib R_LIBS=$PWD/.rlib Rscript bench/kchoice-undirected/memory.R
# "R heap peak" is gc()'s "max used" (Ncells + Vcells) after gc(reset =
# TRUE) before the call; "statistics share" the share of the call's Rprof
# samples (interval 10 ms) inside the R functions that count cells: before
# blockStatistics(), blockCellCounts(), modelCells(), countedValues() and
# fittedCells(); after nativeStatistics() (which calls the native routine).
lib <- Sys.getenv("LIB", file.path(getwd(), ".rlib"))
N <- as.integer(Sys.getenv("N", "3000"))
child <- function(k) {
  code <- sprintf('
suppressMessages(library(Vellorin, lib.loc = "%s"))
set.seed(1); N <- %d; g <- sample(rep_len(1:3, N))
A <- matrix(rpois(N * N, ifelse(outer(g, g, "=="), 0.5, 0.1)), N); diag(A) <- 0
invisible(gc(reset = TRUE)); base <- sum(gc()[, 2])
f <- tempfile(); Rprof(f, interval = 0.01)
t <- system.time(fit <- fitBlockmodel(A, k = %s, nstart = 4, seed = 1, threads = 3, progress = FALSE))[["elapsed"]]
Rprof(NULL)
peak <- sum(gc()[, 6])
p <- summaryRprof(f)$by.total
fns <- c("\\"blockStatistics\\"", "\\"blockCellCounts\\"", "\\"modelCells\\"", "\\"countedValues\\"", "\\"fittedCells\\"", "\\"nativeStatistics\\"")
stat <- max(c(0, p[rownames(p) %%in%% fns, "total.time"]))
cat(peak - base, peak, t, stat / sum(summaryRprof(f)$by.self$self.time), "\\n")', lib, N, k)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)), stdout = TRUE,
                 env = paste0("R_LIBS=", lib))
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}
one <- child("3"); range <- child("2:3")
cat(sprintf("| %s | one k: R heap peak (MB) | k = 2:3: R heap peak (MB) | ratio | one k: s | k = 2:3: s | statistics share of k = 2:3 |\n|---|---|---|---|---|---|---|\n", lib))
cat(sprintf("| N = %d | %.0f | %.0f | %.2f | %.1f | %.1f | %.0f %% |\n", N, one[2], range[2], range[2] / one[2], one[3], range[3], 100 * range[4]))
cat("load:", system("uptime", intern = TRUE), "\n")
