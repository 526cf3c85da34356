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

# Settings of the projection and of the k-means of each start.
sparseStartSettings <- list(iterations = 16L, every = 4L, sample = 5000L, runs = 5L, steps = 20L)

# The start context's projection part for the sparse engine's network
# `handle` (square, over all units): per mode its units' coordinates, and the
# k-means settings of the native starts (the sampled kind, and the seeding
# kind on the same sample). The products run on `threads` threads with a
# result that does not depend on them.
sparseProjectionContext <- function(handle, k, units, diagonal, settings = sparseStartSettings,
                                    threads = 1L) {
  N <- sum(lengths(units))
  dropSelf <- diagonal != "same"
  product <- function(Y, scale = NULL) VellorinCore::symmetrisedProduct(handle, Y, dropSelf, threads, scale)
  degree <- product(matrix(1, N, 1L))[, 1]
  scale <- 1 / sqrt(degree + max(mean(degree), .Machine$double.eps))
  d <- min(N, sum(k))
  # scale * (S (scale * Y)), the scaling done in the product's own passes.
  Q <- subspaceProjection(function(Y) product(Y, scale), N, d, d, settings$iterations,
                          every = settings$every, orthonormal = orthonormalColumns, weigh = FALSE)
  Z <- scale * Q
  list(projection = lapply(seq_along(k), function(m) {
         if (k[m] < 2L) NULL else Z[units[[m]], , drop = FALSE]
       }),
       kmeans = list(sampled = c(settings$steps, settings$runs, settings$sample),
                     seeding = c(0L, 1L, settings$sample)))
}

# Orthonormal columns spanning Y's, by a Cholesky factor of Y'Y (QR when Y
# has nearly dependent columns).
orthonormalColumns <- function(Y) {
  R <- tryCatch(chol(crossprod(Y)), error = function(e) NULL)
  if (is.null(R)) return(qr.Q(qr(Y)))
  Y %*% backsolve(R, diag(ncol(Y)))
}
