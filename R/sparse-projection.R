# The projection of the start strategies for a network held by its ties.
#
# The profile Gram matrix that dense networks use costs four sparse
# products per step and, on large sparse networks, its k-means on all units
# leaves starts that need many sweeps. Here the operator is the relations
# made symmetric (A + A', summed over the relations) with both sides scaled
# by 1 / sqrt(degree + mean degree), the degrees of absolute tie values (so
# that signed ties give a finite scale), so that units with few ties do not
# dominate the leading directions; all units of all modes are projected
# together (a two-mode network has no ties within a mode), and each start
# runs k-means on a sample of its mode's units, then puts every unit with
# its nearest centre. The projection runs natively on threads
# (VellorinCore::sparseProjection(), vellorin/sparse_projection.h), its
# random block from one seed drawn from R's stream.

# Settings of the projection and of the k-means of each start; networks of
# fewer than minUnits units take the profile projection instead.
sparseStartSettings <- list(iterations = 16L, every = 4L, sample = 5000L, runs = 5L, steps = 20L,
                            minUnits = 1000L)

# The start context's projection part for the sparse engine's network
# `handle` (square, over all units): per mode its units' coordinates, and the
# k-means settings of the native starts (the sampled kind, and the seeding
# kind on the same sample). Draws one number from R's stream; the result
# does not depend on `threads`.
sparseProjectionContext <- function(handle, k, units, diagonal, settings = sparseStartSettings,
                                    threads = 1L) {
  N <- sum(lengths(units))
  seed <- drawSeeds(1L)
  Z <- VellorinCore::sparseProjection(handle, min(N, sum(k)), settings$iterations, settings$every,
                                      diagonal != "same", seed, threads)
  whole <- length(units) == 1L
  list(projection = lapply(seq_along(k), function(m) {
         if (k[m] < 2L) NULL else if (whole) Z else Z[units[[m]], , drop = FALSE]
       }),
       kmeans = list(sampled = c(settings$steps, settings$runs, settings$sample),
                     seeding = c(0L, 1L, settings$sample)))
}
