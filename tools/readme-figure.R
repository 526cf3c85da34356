# Draws the README's figure with the package itself:
#   R_LIBS=.rlib Rscript tools/readme-figure.R
library(Vellorin)
baker <- vellorinNetwork("baker")
fit <- fitBlockmodel(baker, k = 2, nstart = 20, seed = 1, progress = FALSE)
dir.create("man/figures", showWarnings = FALSE, recursive = TRUE)
png("man/figures/baker-blockmodel.png", width = 760, height = 640, res = 96)
plot(fit, values = "means", main = "Baker (1992) journal citations, two groups")
dev.off()

# The k-range example: criteria and ICL against k on a planted network.
set.seed(4)
sim <- plantedPartition(k = 4, sizes = 15, noise = 0.6, relations = 2)
fits <- fitBlockmodel(sim$network, k = 2:7, seed = 1, progress = FALSE)
png("man/figures/krange.png", width = 900, height = 420, res = 96)
plot(fits)
dev.off()
