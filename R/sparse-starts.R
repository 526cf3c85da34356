# Starting partitions for the sparse engine, from the ties alone: a
# projection of the units onto the leading eigenvectors of the network made
# symmetric (subspace iteration: sparse matrix times a thin dense matrix),
# then k-means of each mode's units in that projection.  Random partitions
# rarely lead the sweep to the planted groups of a large sparse network;
# these starts usually do.

# The units' coordinates in the projection, N x d (d = all groups).
sparseProjection <- function(net, k, iterations = 20L) {
  N <- net$N
  h <- sparseHandle(net$engine)
  product <- function(Y) VellorinCore::sparseSymmetricProduct(h, Y)
  # Degrees regularised by their mean, so that units with few ties do not
  # dominate the leading eigenvectors.
  deg <- product(matrix(1, N, 1L))[, 1]
  scale <- 1 / sqrt(deg + max(mean(deg), .Machine$double.eps))
  d <- min(sum(k), N)
  Y <- matrix(stats::rnorm(N * d), N, d)
  # Orthonormal again every few products: in between, the columns drift
  # towards the leading eigenvector by no more than a few digits.
  for (it in seq_len(iterations)) {
    Y <- scale * product(scale * Y)
    Y <- if (it %% 5L == 0L || it == iterations) orthonormalColumns(Y) else Y / sqrt(sum(Y^2) / d)
  }
  scale * Y
}

orthonormalColumns <- function(Y) {
  R <- tryCatch(chol(crossprod(Y)), error = function(e) NULL)
  if (is.null(R)) return(qr.Q(qr(Y)))
  Y %*% backsolve(R, diag(ncol(Y)))
}

# One start: per mode, k-means of a sample of the mode's units in the
# projection, then every unit to its nearest centre; a group left empty
# takes a random unit from a group that has more than one.
projectionStart <- function(Z, k, nUnits, sampleSize = 5000L) {
  ends <- cumsum(nUnits)
  lapply(seq_along(k), function(m) {
    units <- (ends[m] - nUnits[m] + 1L):ends[m]
    km <- k[m]
    if (km == 1L) return(rep(1L, nUnits[m]))
    X <- Z[units, , drop = FALSE]
    pick <- if (nUnits[m] > sampleSize) sample.int(nUnits[m], sampleSize) else seq_len(nUnits[m])
    P <- X[pick, , drop = FALSE]
    fit <- bestKmeans(P, km)
    if (is.null(fit)) return(randomStart(km, nUnits[m])[[1]])
    C <- fit$centers
    dist <- -2 * X %*% t(C) + rep(rowSums(C^2), each = nrow(X))
    fillEmptyGroups(max.col(-dist, ties.method = "first"), km)
  })
}

# k-means++ seeding: each next centre drawn with probability proportional to
# the squared distance to the nearest centre so far.
seedCentres <- function(P, km) {
  centres <- P[sample.int(nrow(P), 1L), , drop = FALSE]
  d2 <- rowSums((P - rep(centres[1, ], each = nrow(P)))^2)
  for (c in seq_len(km - 1L)) {
    nxt <- P[sample.int(nrow(P), 1L, prob = d2 + .Machine$double.xmin), , drop = FALSE]
    centres <- rbind(centres, nxt)
    d2 <- pmin(d2, rowSums((P - rep(nxt[1, ], each = nrow(P)))^2))
  }
  centres
}

# The best of a few k-means runs from k-means++ seeds; NULL when k-means
# fails (fewer distinct points than groups).
bestKmeans <- function(P, km, runs = 3L) {
  best <- NULL
  for (r in seq_len(runs)) {
    fit <- tryCatch(suppressWarnings(stats::kmeans(P, seedCentres(P, km), iter.max = 30L)),
                    error = function(e) NULL)
    if (!is.null(fit) && (is.null(best) || fit$tot.withinss < best$tot.withinss)) best <- fit
  }
  best
}

fillEmptyGroups <- function(g, km) {
  for (e in setdiff(seq_len(km), g)) {
    sizes <- tabulate(g, km)
    donors <- which(sizes[g] > 1L)
    g[donors[sample.int(length(donors), 1L)]] <- e
  }
  g
}

projectionStarts <- function(net, k, nstart) {
  if (nstart < 1) return(list())
  Z <- sparseProjection(net, k)
  lapply(seq_len(nstart), function(s) projectionStart(Z, k, net$nUnits))
}
