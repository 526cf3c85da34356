# Starting partitions: the start strategies, the per-start seeds they are
# built from, and the random number stream those seeds are drawn from.
#
# Starts work on the units' profiles: a unit's profile is its row and its
# column of every relation (its outgoing and incoming ties), with the
# diagonal as the fit treats it. The profiles are never formed: everything
# is computed from products of the relations with a few vectors. The starts
# themselves are built natively from their seeds (VellorinCore::buildStarts()).

startStrategies <- c("mixed", "projection", "kmeans++", "random")

checkStartWord <- function(start) {
  optionWord(start, "start", startStrategies, c(kmeanspp = "kmeans++", profiles = "kmeans++"))
}

# The largest number of generated starts; each start keeps one number and a
# key of its end partition.
maxStarts <- 100000L

# ---- Once per network ---------------------------------------------------

# What the starts of a fit share, computed once per network in the calling
# session: for k-means++ the squared lengths of the profiles; for the
# projection strategies, per mode a rank-k projection of
# the units' profiles (a units x k matrix whose distances approximate the
# profiles' distances in their k leading directions), from a few block
# power iterations from a random block drawn from R's stream; the products
# run natively on `threads` threads, with results that do not depend on
# them. `net` is a prepared network (dense or sparse).
startContext <- function(strategy, net, k, diagonal, iterations = 6L, threads = 1L) {
  engine <- engineOf(net)
  # Projection starts on a large network held by its ties run k-means on a
  # sample of units ("sampled").
  sampled <- engine$sampledStarts(net)
  ctx <- list(strategy = strategy, k = k, nUnits = net$nUnits, sampled = sampled,
              diagonal = diagonal, small = smallStartCycle(strategy, net, sampled))
  # k-means++ reads the squared profile lengths in every start.
  if (strategy == "kmeans++" || ctx$small) {
    ctx$norms <- VellorinCore::profileColumns(engine$profileSource(net), integer(0), diagonal)$norms
  }
  if (!strategy %in% c("mixed", "projection")) return(ctx)
  units <- Map(seq.int, cumsum(net$nUnits) - net$nUnits + 1L, cumsum(net$nUnits))
  # A network held by its ties gets the projection of its degree-
  # regularised symmetrised relations, and k-means on a sample of units.
  if (sampled) {
    return(c(ctx, sparseProjectionContext(engine$profileSource(net), k, units, diagonal, threads = threads)))
  }
  gram <- profileGram(engine$relationSlices(net, threads), diagonal)
  N <- sum(net$nUnits)
  ctx$projection <- lapply(seq_along(k), function(m) {
    if (k[m] < 2L) return(NULL)
    modeProjection(gram, N, units[[m]], k[m], iterations)
  })
  ctx
}

# The relations of a network as the projection reads them: R relations,
# the self-ties of each relation and slice(l, X, Y), the
# products A X and A' Y of relation l. Of the dense array M natively on
# `threads` threads; of a list of square sparse matrices (a small network
# held by its ties) by Matrix.
denseSlices <- function(M, threads = 1L) {
  N <- dim(M)[1]
  list(R = dim(M)[3],
       diags = lapply(seq_len(dim(M)[3]), function(l) M[cbind(seq_len(N), seq_len(N), l)]),
       slice = function(l, X, Y) VellorinCore::sliceProducts(M, l, X, Y, threads))
}

sparseSlices <- function(M) {
  list(R = length(M),
       diags = lapply(seq_along(M), function(l) as.double(Matrix::diag(M[[l]]))),
       slice = function(l, X, Y) {
         list(AX = as.matrix(M[[l]] %*% X), AtY = as.matrix(Matrix::crossprod(M[[l]], Y)))
       })
}

# G X for the relations `slices` (denseSlices(), sparseSlices()), G the Gram
# matrix of the units' profiles: a unit's profile is its row and its column
# of every relation (its outgoing and incoming ties), with the diagonal as
# the fit treats it (dropped under "ignore", one coordinate of its own under
# "seperate"). Two reads of each relation.
profileGram <- function(slices, diagonal) {
  R <- slices$R
  dropDiag <- diagonal != "same"
  diags <- slices$diags
  # A X and A' Y with the diagonal as the option treats it.
  products <- function(l, X, Y) {
    p <- slices$slice(l, X, Y)
    if (dropDiag) { p$AX <- p$AX - diags[[l]] * X; p$AtY <- p$AtY - diags[[l]] * Y }
    p
  }
  function(X) {
    out <- 0
    for (l in seq_len(R)) {
      p1 <- products(l, X, X)
      p2 <- products(l, p1$AtY, p1$AX)
      out <- out + p2$AX + p2$AtY
      if (diagonal == "seperate") out <- out + diags[[l]] %*% crossprod(diags[[l]], X)
    }
    out
  }
}

modeProjection <- function(gram, N, units, km, iterations) {
  n <- length(units)
  d <- min(n, km + 2L)
  centre <- function(X) sweep(X, 2L, colMeans(X))
  # G restricted to the mode's units, centred within the mode.
  gramMode <- function(X) {
    full <- matrix(0, N, ncol(X))
    full[units, ] <- centre(X)
    centre(gram(full)[units, , drop = FALSE])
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
    # A zero operator (a network without ties) leaves the random block.
    if (!any(Y != 0)) break
    Q <- if (it %% every == 0L || it == iterations) orthonormal(Y) else Y / sqrt(sum(Y^2) / d)
  }
  if (!weigh) return(Q)
  GQ <- apply(Q)
  e <- eigen(crossprod(Q, GQ), symmetric = TRUE)
  keep <- seq_len(keep)
  Q %*% e$vectors[, keep, drop = FALSE] %*% diag(sqrt(pmax(e$values[keep], 0)), length(keep))
}

# ---- One start ----------------------------------------------------------

# The native kind of each of starts 1..n of a strategy (the codes of
# VellorinCore::buildStarts()): the one place that decides the mix.
# "mixed": every fourth start is k-means++ seeding on the projection alone
# (units join their nearest seed), the others add Lloyd steps, so that the
# starts do not all land on one partition. On a small network (`small`: at
# most `smallNetwork` units, or a two-mode one: smallStartCycle()),
# where the projection's basins can miss the best partition, "mixed"
# repeats a cycle of five:
# projection, random, seeding, kmeans++, random. A network held by its
# ties runs its k-means on a sample of each mode's units (the sampled kind).
startKinds <- function(strategy, n, sampled = FALSE, small = FALSE) {
  codes <- c(random = 0L, "kmeans++" = 1L, projection = 2L, seeding = 3L, sampled = 4L)
  s <- seq_len(n)
  projection <- if (sampled) codes[["sampled"]] else codes[["projection"]]
  if (strategy == "mixed" && small) {
    return(rep_len(c(projection, codes[["random"]], codes[["seeding"]], codes[["kmeans++"]],
                     codes[["random"]]), n))
  }
  switch(strategy,
    random = rep(codes[["random"]], n),
    "kmeans++" = rep(codes[["kmeans++"]], n),
    projection = rep(projection, n),
    mixed = ifelse(s %% 4L == 0L, codes[["seeding"]], projection))
}

# The most units of a network whose default search gets the small-network
# start cycle.
smallNetwork <- 100L

# Whether "mixed" runs the small-network cycle of startKinds(): on small
# networks, and on dense two-mode ones, whose projection starts (from the
# square embedding) often share a basin that misses the best partition
# where random and k-means++ starts reach it (bench/twomode-starts/); not
# where the projection starts are sampled (large networks held by ties).
smallStartCycle <- function(strategy, net, sampled) {
  strategy == "mixed" && (sum(net$nUnits) <= smallNetwork || (isTRUE(net$twoMode) && !sampled))
}

# The kinds of generated starts s; `ctx$kindOffset` shifts the start
# numbers for the rounds that moreStarts() adds.
kindsOf <- function(ctx, s) {
  off <- ctx$kindOffset %||% 0L
  startKinds(ctx$strategy, max(s) + off, isTRUE(ctx$sampled), isTRUE(ctx$small))[s + off]
}

# Builds the generated starts s (numbers among the generated ones) from
# their seeds where they run, natively, on `threads` threads: an integer
# matrix units x starts of native group numbers (from 0 across the modes).
# prob gives the profiles of the k-means++ strategy, as its engine holds them.
buildStarts <- function(ctx, s, seeds, prob, threads = 1L) {
  kinds <- kindsOf(ctx, s)
  network <- if (any(kinds == 1L)) engines[[prob$engine]]$profileSource(prob)
  VellorinCore::buildStarts(ctx$nUnits, ctx$k, kinds, seeds, projection = ctx$projection,
                            network = network, diagonal = ctx$diagonal, kmeans = ctx$kmeans,
                            norms = if (!is.null(network)) ctx$norms, threads = threads)
}

# Builds start s from its seed where it runs, natively; a list with one
# integer vector per mode, groups from 1, every group non-empty. `network`
# gives the profiles of the k-means++ strategy: the dense array, or the
# sparse engine's network handle.
buildStart <- function(ctx, s, seed, network = NULL) {
  kind <- kindsOf(ctx, s)
  clu <- VellorinCore::buildStarts(ctx$nUnits, ctx$k, kind, seed, projection = ctx$projection,
                                   network = if (kind == 1L) network, diagonal = ctx$diagonal,
                                   kmeans = ctx$kmeans, norms = if (kind == 1L) ctx$norms)[, 1]
  ends <- cumsum(ctx$nUnits); groupStarts <- cumsum(ctx$k) - ctx$k
  lapply(seq_along(ctx$k), function(m) clu[(ends[m] - ctx$nUnits[m] + 1L):ends[m]] - groupStarts[m] + 1L)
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
