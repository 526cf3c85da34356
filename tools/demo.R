# Two-group blockmodel of the bundled citation network, from 20 starts.
library(Vellorin)
baker <- vellorinNetwork("baker")
fit <- fitBlockmodel(baker, k = 2, nstart = 20, seed = 1, progress = FALSE)
cat("Criterion:", format(criterion(fit), digits = 10), "\n")
cat("Partition:\n")
print(partition(fit))
cat("Block means:\n")
print(round(blockMeans(fit)[, , 1], 3))
