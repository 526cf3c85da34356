# The sparse engine's default call (exact moves included) against the dense
# engine's on the bundled networks and karate (igraph's "Zachary") given as
# sparse matrices, k = 2 to 6 and each diagonal option: the relative
# difference of the criteria (target: within 1e-9 in every case).
#   R_LIBS=.rlib Rscript bench/engines/sparse-moves-quality.R
library(Vellorin)
general <- function(A) methods::as(methods::as(methods::as(A, "generalMatrix"), "dMatrix"), "CsparseMatrix")
nets <- list(karate = general(igraph::as_adjacency_matrix(igraph::make_graph("Zachary"), sparse = TRUE)))
for (nm in c("baker", "notes_borrowing")) {
  nets[[nm]] <- Matrix::Matrix(unclass(vellorinNetwork(nm)), sparse = TRUE)
}
res <- NULL
for (nm in names(nets)) for (k in 2:6) for (d in c("ignore", "same", "seperate")) {
  A <- nets[[nm]]
  fs <- fitBlockmodel(A, k = k, diagonal = d, engine = "sparse", seed = 1)
  fd <- fitBlockmodel(as.matrix(A), k = k, diagonal = d, engine = "dense", seed = 1)
  res <- rbind(res, data.frame(network = nm, k = k, diagonal = d, sparse = fs$criterion,
                               dense = fd$criterion,
                               relative = signif((fs$criterion - fd$criterion) / fd$criterion, 3)))
}
print(res, row.names = FALSE)
cat("cases within 1e-9:", sum(abs(res$relative) <= 1e-9), "of", nrow(res),
    "; largest |relative difference|:", format(max(abs(res$relative))), "\n")
