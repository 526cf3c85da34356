# Two-group blockmodel of the bundled citation network, from a few starts.
library(Vellorin)
file <- system.file("extdata", "baker.csv", package = "Vellorin")
X <- as.matrix(read.csv(file, row.names = 1, check.names = FALSE))
n <- nrow(X)
M <- array(X, c(n, n, 1))
W <- array(1, dim(M))
set.seed(1)
best <- NULL
for (start in 1:20) {
  clu <- sample(c(0:1, sample(0:1, n - 2, replace = TRUE)))
  fit <- tarvex(M, clu, W, n, 2L, diagonal = "ignore")
  if (is.null(best) || fit$bestCf < best$bestCf) best <- fit
}
cat("Criterion:", format(best$bestCf, digits = 10), "\n")
cat("Partition:\n")
print(setNames(best$bestClu + 1L, rownames(X)))
cat("Block means:\n")
print(round(best$IM[, , 1], 3))
