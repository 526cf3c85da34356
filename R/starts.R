# Starting partitions: the start strategies, the per-start seeds they are
# built from, and the random number stream those seeds are drawn from.
#
# Starts work on the units' profiles: a unit's profile is its row and its
# column of every relation (its outgoing and incoming ties), with the
# diagonal as the fit treats it. The profiles are never formed: everything
# is computed from products of the relations with a few vectors, which the
# network operations below give for a dense array and for Matrix sparse
# matrices alike.

startStrategies <- c("mixed", "projection", "kmeans++", "random")

checkStartWord <- function(start) {
  optionWord(start, "start", startStrategies, c(kmeanspp = "kmeans++", profiles = "kmeans++"))
}

# The largest number of generated starts; each start keeps one number and a
# key of its end partition.
maxStarts <- 100000L

# ---- Network operations -------------------------------------------------

# Products with the relations of a network with the self-ties removed (under
# "ignore" and "seperate") or kept ("same"). `M` is a dense units x units x
# relations array, or a list of square Matrix sparse matrices (one per
# relation).
networkOps <- function(M, diagonal) {
  dropDiag <- diagonal != "same"
  if (is.list(M)) {
    R <- length(M); N <- nrow(M[[1]])
    diagOf <- function(l) as.numeric(Matrix::diag(M[[l]]))
    products <- function(l, X, Y) {
      list(AX = unname(as.matrix(M[[l]] %*% X)), AtY = unname(as.matrix(Matrix::crossprod(M[[l]], Y))))
    }
    squares <- function(l) {
      A2 <- M[[l]]^2; d2 <- diagOf(l)^2
      list(rows = as.numeric(Matrix::rowSums(A2)) - d2, cols = as.numeric(Matrix::colSums(A2)) - d2)
    }
    rowOf <- function(l, i) as.numeric(M[[l]][i, ])
    colOf <- function(l, i) as.numeric(M[[l]][, i])
  } else {
    d <- dim(M); N <- d[1]; R <- d[3]
    diagOf <- function(l) M[cbind(seq_len(N), seq_len(N), l)]
    products <- function(l, X, Y) VellorinCore::sliceProducts(M, l, X, Y)
    squares <- function(l) VellorinCore::sliceSquares(M, l)
    rowOf <- function(l, i) M[i, , l]
    colOf <- function(l, i) M[, i, l]
  }
  diags <- lapply(seq_len(R), diagOf)
  # A X and A' Y with the diagonal as the option treats it.
  prod2 <- function(l, X, Y) {
    p <- products(l, X, Y)
    if (dropDiag) { p$AX <- p$AX - diags[[l]] * X; p$AtY <- p$AtY - diags[[l]] * Y }
    p
  }
  # G X, G the Gram matrix of the profiles (N x N): two reads of each relation.
  gram <- function(X) {
    out <- 0
    for (l in seq_len(R)) {
      p1 <- prod2(l, X, X)
      p2 <- prod2(l, p1$AtY, p1$AX)
      out <- out + p2$AX + p2$AtY
      if (diagonal == "seperate") out <- out + diags[[l]] %*% crossprod(diags[[l]], X)
    }
    out
  }
  # Squared length of every profile.
  norms <- function() {
    out <- numeric(N)
    for (l in seq_len(R)) {
      s <- squares(l)
      out <- out + s$rows + s$cols
      dl <- diags[[l]]^2
      out <- out + if (diagonal == "same") 2 * dl else if (diagonal == "seperate") dl else 0
    }
    out
  }
  # Column i of G: one read of each relation.
  gramColumn <- function(i) {
    out <- numeric(N)
    for (l in seq_len(R)) {
      r <- rowOf(l, i); cc <- colOf(l, i)
      if (dropDiag) { r[i] <- 0; cc[i] <- 0 }
      p <- prod2(l, matrix(r), matrix(cc))
      out <- out + p$AX[, 1] + p$AtY[, 1]
      if (diagonal == "seperate") out <- out + diags[[l]] * diags[[l]][i]
    }
    out
  }
  list(N = N, R = R, gram = gram, norms = norms, gramColumn = gramColumn)
}

# ---- Once per network ---------------------------------------------------

# What the profile starts need, computed once per network in the calling
# session: per mode, the squared profile lengths and a rank-k projection of
# the centred profiles (a units x k matrix whose distances approximate the
# profiles' distances in their k leading directions). The projection comes
# from a few block power iterations on G from a random block drawn from R's
# stream.
startContext <- function(strategy, M, k, nUnits, diagonal, iterations = 6L) {
  ctx <- list(strategy = strategy, k = k, nUnits = nUnits)
  if (strategy == "random") return(ctx)
  ops <- networkOps(M, diagonal)
  ends <- cumsum(nUnits); firsts <- ends - nUnits + 1L
  ctx$units <- Map(seq.int, firsts, ends)
  norms <- ops$norms()
  ctx$norms <- lapply(ctx$units, function(u) norms[u])
  if (strategy %in% c("mixed", "projection")) {
    # A network held by its ties gets the projection of its degree-
    # regularised symmetrised relations, and k-means on a sample of units.
    if (is.list(M)) return(c(ctx, sparseProjectionContext(M, k, ctx$units, diagonal)))
    ctx$projection <- lapply(seq_along(k), function(m) {
      if (k[m] < 2L) return(NULL)
      modeProjection(ops, ctx$units[[m]], k[m], iterations)
    })
  }
  ctx
}

modeProjection <- function(ops, units, km, iterations) {
  n <- length(units)
  d <- min(n, km + 2L)
  centre <- function(X) sweep(X, 2L, colMeans(X))
  # G restricted to the mode's units, centred within the mode.
  gramMode <- function(X) {
    full <- matrix(0, ops$N, ncol(X))
    full[units, ] <- centre(X)
    centre(ops$gram(full)[units, , drop = FALSE])
  }
  subspaceProjection(gramMode, n, d, min(km, d), iterations)
}

# The leading directions of a symmetric operator on n units (`apply(X)`:
# the operator times an n x d block) by block power iterations from a
# random block drawn from R's stream. The block is made orthonormal every
# `every` steps by `orthonormal` and rescaled in between. With `weigh`, the
# result is the `keep` leading Ritz vectors, each scaled by the square root
# of its value (coordinates whose distances are those of the operator's
# positive semi-definite Gram matrix); without, the orthonormal block.
subspaceProjection <- function(apply, n, d, keep, iterations, every = 1L,
                               orthonormal = function(Y) qr.Q(qr(Y)), weigh = TRUE) {
  Q <- orthonormal(matrix(stats::rnorm(n * d), n, d))
  for (it in seq_len(iterations)) {
    Y <- apply(Q)
    Q <- if (it %% every == 0L || it == iterations) orthonormal(Y) else Y / sqrt(sum(Y^2) / d)
  }
  if (!weigh) return(Q)
  GQ <- apply(Q)
  e <- eigen(crossprod(Q, GQ), symmetric = TRUE)
  keep <- seq_len(keep)
  Q %*% e$vectors[, keep, drop = FALSE] %*% diag(sqrt(pmax(e$values[keep], 0)), length(keep))
}

# ---- One start ----------------------------------------------------------

# The kind of each of starts 1..n: "projection" (k-means++ seeds and Lloyd
# steps on the projection), "projection seeding" (the seeds alone: units
# join their nearest seed), "kmeans++" (seeding on the whole profiles) or
# "random". A "mixed" run on a network of more than `smallNetwork` units
# takes three projection starts in four and projection seeding in the
# fourth, so that the starts do not all land on one partition; on a small
# network, where starts are cheap and the projection's basins can miss the
# best partition, it repeats a cycle of five: projection, random,
# projection seeding, kmeans++, random.
startKinds <- function(strategy, n, units = Inf) {
  if (strategy != "mixed") return(rep(strategy, n))
  if (units <= smallNetwork) return(rep_len(smallCycle, n))
  rep_len(c("projection", "projection", "projection", "projection seeding"), n)
}
smallCycle <- c("projection", "random", "projection seeding", "kmeans++", "random")

# The most units of a network whose default search gets the small-network
# start cycle and the larger budget of added starts (see moreStarts()).
smallNetwork <- 100L

# Builds start s from its seed where it runs; a list with one integer vector
# per mode, groups from 1, every group non-empty.
buildStart <- function(ctx, s, seed, ops = NULL) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  kind <- if (length(ctx$kinds) >= s) ctx$kinds[s] else startKinds(ctx$strategy, s)[s]
  if (kind == "random") return(randomStart(ctx$k, ctx$nUnits))
  lapply(seq_along(ctx$k), function(m) {
    km <- ctx$k[m]; n <- ctx$nUnits[m]
    if (km == 1L) return(rep(1L, n))
    if (km == n) return(sample.int(n))
    g <- if (kind %in% c("projection", "projection seeding")) {
      opt <- ctx$kmeans
      lloydSteps <- kind == "projection"
      kmeansRows(ctx$projection[[m]], km, steps = if (lloydSteps) opt$steps %||% 5L else 0L,
                 sample = opt$sample, runs = if (lloydSteps) opt$runs %||% 1L else 1L)
    } else {
      kmeansppProfiles(ops, ctx$units[[m]], ctx$norms[[m]], km)
    }
    fillEmpty(g$groups, g$dist, km)
  })
}

# k-means++ seeding on the rows of X; returns the centre rows.
kmeansppPoints <- function(X, km) {
  n <- nrow(X)
  centres <- sample.int(n, 1L)
  d2 <- rowSums(sweep(X, 2L, X[centres, ])^2)
  while (length(centres) < km) {
    cand <- if (sum(d2) > 0) sample.int(n, 1L, prob = d2) else sample(setdiff(seq_len(n), centres), 1L)
    centres <- c(centres, cand)
    d2 <- pmin(d2, rowSums(sweep(X, 2L, X[cand, ])^2))
  }
  X[centres, , drop = FALSE]
}

# k-means of the rows of X: k-means++ seeds and Lloyd steps, the run with
# the least squared distance of `runs`, on `sample` rows drawn at random
# (all rows when NULL or not fewer), then every row to its nearest centre.
kmeansRows <- function(X, km, steps, sample = NULL, runs = 1L) {
  sampled <- !is.null(sample) && nrow(X) > sample
  P <- if (sampled) X[sample.int(nrow(X), sample), , drop = FALSE] else X
  best <- NULL
  for (r in seq_len(runs)) {
    fit <- lloyd(P, kmeansppPoints(P, km), steps)
    if (is.null(best) || sum(fit$dist) < sum(best$dist)) best <- fit
  }
  if (sampled) nearestCentre(X, best$centres) else best
}

# Lloyd steps from the given centres; groups, each unit's squared distance
# to its centre, and the centres. Steps stop once no unit changes group:
# the centres, and so every later step, would stay the same.
lloyd <- function(X, C, steps) {
  previous <- NULL
  for (s in 0:steps) {
    g <- nearestCentre(X, C)
    if (s == steps || identical(g$groups, previous)) break
    previous <- g$groups
    for (h in seq_len(nrow(C))) if (any(g$groups == h)) C[h, ] <- colMeans(X[g$groups == h, , drop = FALSE])
  }
  c(g, list(centres = C))
}

nearestCentre <- function(X, C) {
  D <- outer(rowSums(X^2), rowSums(C^2), `+`) - 2 * X %*% t(C)
  g <- max.col(-D, ties.method = "first")
  list(groups = g, dist = D[cbind(seq_along(g), g)])
}

# k-means++ seeding on the whole profiles, through columns of G: one read of
# the network per centre. Units join their nearest centre.
kmeansppProfiles <- function(ops, units, norms, km) {
  n <- length(units)
  distTo <- function(i) pmax(norms + norms[i] - 2 * ops$gramColumn(units[i])[units], 0)
  centres <- sample.int(n, 1L)
  D <- matrix(distTo(centres), n, 1L)
  d2 <- D[, 1]
  while (length(centres) < km) {
    cand <- if (sum(d2) > 0) sample.int(n, 1L, prob = d2) else sample(setdiff(seq_len(n), centres), 1L)
    centres <- c(centres, cand)
    D <- cbind(D, distTo(cand))
    d2 <- pmin(d2, D[, ncol(D)])
  }
  g <- max.col(-D, ties.method = "first")
  list(groups = g, dist = D[cbind(seq_len(n), g)])
}

# Every group gets a unit: an empty group takes the unit farthest from its
# centre among those whose group keeps another unit.
fillEmpty <- function(g, dist, km) {
  g <- as.integer(g)
  for (h in which(tabulate(g, km) == 0L)) {
    sizes <- tabulate(g, km)
    movable <- which(sizes[g] > 1L)
    i <- movable[which.max(dist[movable])]
    g[i] <- h; dist[i] <- -Inf
  }
  g
}

randomStart <- function(k, nUnits) {
  lapply(seq_along(k), function(m) {
    km <- k[m]; n <- nUnits[m]
    sample(c(seq_len(km), sample.int(km, n - km, replace = TRUE)))
  })
}

# One seed per generated start, drawn from R's stream in the calling session.
drawSeeds <- function(n) sample.int(.Machine$integer.max, n, replace = TRUE)

# ---- The random number stream -------------------------------------------

withSeed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  checkSeed(seed)
  restore <- saveRNG()
  on.exit(restore())
  set.seed(seed)
  expr
}

# Returns a function that puts R's random number generator back as it is now:
# its kind (also the internal one that set.seed() uses) and its state.
saveRNG <- function() {
  hadSeed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (hadSeed) old <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  kind <- RNGkind()
  function() {
    suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
    if (hadSeed) assign(".Random.seed", old, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  }
}
