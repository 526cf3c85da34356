# The projection of the start strategies for a network held by its ties.
#
# The profile Gram matrix that dense networks use costs four sparse
# products per step and, on large sparse networks, its k-means on all units
# leaves starts that need many sweeps. Here the operator is the relations
# made symmetric (A + A', summed over the relations) with both sides scaled
# by 1 / sqrt(degree + mean degree), so that units with few ties do not
# dominate the leading directions; all units of all modes are projected
# together (a two-mode network has no ties within a mode), and each start
# runs k-means on a sample of its mode's units, then puts every unit with
# its nearest centre.

# Settings of the projection and of the k-means of each start; networks of
# fewer than minUnits units take the profile projection instead.
sparseStartSettings <- list(iterations = 16L, every = 4L, sample = 5000L, runs = 5L, steps = 20L,
                            minUnits = 1000L)

# The start context's projection part for the list of sparse relations M
# (square, over all units): per mode its units' coordinates, and the
# k-means settings.
sparseProjectionContext <- function(M, k, units, diagonal, settings = sparseStartSettings) {
  N <- nrow(M[[1]])
  both <- c(M, lapply(M, Matrix::t))
  both <- lapply(both, asGeneralSparse)
  product <- function(Y) VellorinCore::crossProductSum(both, Y, diagonal != "same")
  degree <- product(matrix(1, N, 1L))[, 1]
  scale <- 1 / sqrt(degree + max(mean(degree), .Machine$double.eps))
  d <- min(N, sum(k))
  Q <- subspaceProjection(function(Y) scale * product(scale * Y), N, d, d, settings$iterations,
                          every = settings$every, orthonormal = orthonormalColumns, weigh = FALSE)
  Z <- scale * Q
  list(projection = lapply(seq_along(k), function(m) {
         if (k[m] < 2L) NULL else Z[units[[m]], , drop = FALSE]
       }),
       kmeans = settings[c("sample", "runs", "steps")])
}

# Orthonormal columns spanning Y's, by a Cholesky factor of Y'Y (QR when Y
# has nearly dependent columns).
orthonormalColumns <- function(Y) {
  R <- tryCatch(chol(crossprod(Y)), error = function(e) NULL)
  if (is.null(R)) return(qr.Q(qr(Y)))
  Y %*% backsolve(R, diag(ncol(Y)))
}
