# Peak extra memory of one call at N = 4000 (one relation), default and
# random starts, and of the network preparation alone:  Rscript search-memory.R
.libPaths(c(Sys.getenv("SEARCH_LIB", "../../.rlib"), .libPaths()))
library(Vellorin)
hwm <- function() { x <- readLines("/proc/self/status"); as.numeric(gsub("[^0-9]", "", x[grepl("^VmHWM", x)])) / 1024 }
rss <- function() { x <- readLines("/proc/self/status"); as.numeric(gsub("[^0-9]", "", x[grepl("^VmRSS", x)])) / 1024 }
set.seed(1); sim <- plantedPartition(k = 5, sizes = 800, noise = 1)
A <- sim$network; rm(sim); invisible(gc())
for (st in c("mixed", "random")) {
  invisible(gc()); cat("5", file = "/proc/self/clear_refs"); base <- rss()
  f <- fitBlockmodel(A, 5, nstart = 4, seed = 1, start = st, progress = FALSE)
  peak <- hwm() - base
  mw <- 16 * 4000^2 / 2^20
  cat(sprintf("%s: peak extra %.0f MB = %.2f x (M + weights = %.0f MB)\n", st, peak, peak / mw, mw))
  rm(f); invisible(gc())
}
invisible(gc()); cat("5", file = "/proc/self/clear_refs"); base <- rss()
net <- Vellorin:::prepareNetwork(A); peak <- hwm() - base
cat(sprintf("prepareNetwork alone: %.0f MB = %.2f x\n", peak, peak / (16 * 4000^2 / 2^20)))
