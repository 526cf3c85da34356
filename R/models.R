# Block models: the one a one-k fit is searched under (section Models of
# the search), and for choosing k in a range which model fits the ties and
# the integrated classification likelihood (ICL) of a fit under it. In a
# range every model is computed from the native block statistics of the
# fit's partition (the least-squares one; VellorinCore::blockStatistics():
# counted cells, sums, sums of squares, the units' tie sums), each
# unordered pair once on an undirected network; only the choice of k uses
# the model.

blockModels <- c("auto", "gaussian", "poisson", "bernoulli", "gaussian-blocks", "degree-corrected")

checkModelWord <- function(model) {
  optionWord(model, "model", blockModels, c(normal = "gaussian", binary = "bernoulli",
                                            counts = "poisson", dc = "degree-corrected"))
}

# The models that model = "auto" chooses between, by the kind of the
# counted values: real values one variance or a variance per block; counts
# and 0/1 ties the plain or the degree-corrected block model.
autoCandidates <- function(kind) {
  switch(kind, binary = c("bernoulli", "degree-corrected"), counts = c("poisson", "degree-corrected"),
         c("gaussian", "gaussian-blocks"))
}

# The kind of the counted values ("binary", "counts" or "real") from the
# native statistics of one group per mode, and the model's check: a model
# that needs counts or 0/1 ties refuses other values, naming some of them.
# model = "auto" gives the candidates of autoCandidates().
resolveModel <- function(model, net, nativeDiag) {
  st <- networkStatistics(net, nativeDiag)
  kind <- if (st$nonBinary == 0) "binary" else if (st$nonCount == 0) "counts" else "real"
  if (model == "auto") {
    why <- switch(kind, binary = "the ties are 0 or 1", counts = "the ties are whole numbers of 0 or more",
                  "the ties are real values")
    return(list(name = "auto", candidates = autoCandidates(kind), why = why))
  }
  needs <- switch(model, bernoulli = "binary", poisson = , "degree-corrected" = "counts", NULL)
  bad <- switch(needs %||% "none", binary = st$nonBinary, counts = st$nonCount, 0)
  if (bad > 0) {
    shown <- if (needs == "binary") st$binaryExamples else st$countExamples
    stop("model = \"", model, "\" needs ",
         if (needs == "binary") "ties that are 0 or 1" else "ties that are whole numbers of 0 or more",
         "; the network holds ", paste(vapply(shown, format, "", digits = 6), collapse = ", "),
         if (bad > length(shown)) ", ...", " (", bad, if (bad == 1) " cell" else " cells",
         "); use model = \"auto\" or a model that fits the values", call. = FALSE)
  }
  list(name = model, candidates = model, why = "as asked")
}

# ---- Models of the search -----------------------------------------------

# The block model a one-k fit is searched under (the settings'
# searchedModel, settingsFor()): least squares for "auto" and "gaussian",
# otherwise the model named.
searchModel <- function(model) if (model == "auto") "gaussian" else model

# Before a search: the searched model of the settings `s` is refused unless
# the values (resolveModel()), the engine (its `models`), the bounds and
# (degree-corrected) the units' ties suit it.
checkSearchModel <- function(net, s) {
  model <- s$searchedModel
  if (model == "gaussian") return(invisible())
  if (model == "gaussian-blocks") {
    stop("model = \"gaussian-blocks\" is not yet supported for one 'k' (it chooses k in a range); ",
         "use \"gaussian\", \"poisson\" or \"bernoulli\"", call. = FALSE)
  }
  resolveModel(model, net, s$nativeDiag)
  checkEngineModel(model, engineOf(net))
  bd <- s$bd
  if (model == "degree-corrected") checkDegreeCorrected(net, s$nativeDiag, bd)
  if (bd$type != "none") {
    b <- unlist(bd[c("lower", "upper", "diagLower", "diagUpper")])
    b <- b[is.finite(b)]
    top <- if (model == "bernoulli") 1 else Inf
    if (any(b < 0 | b > top)) {
      stop("'bounds' under model = \"", model, "\" must lie ", if (top == 1) "from 0 to 1" else "at 0 or above",
           " (a block's ", if (top == 1) "probability" else "rate", "); they hold ",
           format(b[b < 0 | b > top][1], digits = 6), call. = FALSE)
    }
  }
  invisible()
}

# A model the network's engine does not search is refused, naming the
# engines that do.
checkEngineModel <- function(model, engine) {
  if (model %in% engine$models) return(invisible())
  others <- unique(vapply(Filter(function(e) model %in% e$models, engines), `[[`, "", "name"))
  stop("model = \"", model, "\" is not yet supported by the ", engine$name, " engine; use ",
       paste0("engine = \"", others, "\"", collapse = " or "), call. = FALSE)
}

# The degree-corrected model needs no bounds and a tie for every unit (a
# unit without ties has no propensity and fits any group).
checkDegreeCorrected <- function(net, nativeDiag, bd) {
  if (bd$type != "none") stop("model = \"degree-corrected\" does not yet support 'bounds'", call. = FALSE)
  strength <- engineOf(net)$unitStrengths(net, nativeDiag)
  none <- which(strength == 0)
  if (length(none)) {
    names <- unlist(net$unitNames, use.names = FALSE)
    stop("model = \"degree-corrected\" needs at least one tie of every unit; ", length(none),
         if (length(none) == 1L) " unit has" else " units have", " none (",
         paste(utils::head(if (is.null(names)) none else names[none], 3), collapse = ", "),
         if (length(none) > 3L) ", ...", "); drop them or use model = \"poisson\"", call. = FALSE)
  }
}

# The network the starts are drawn from: under "degree-corrected" each
# unit's row divided by its out-strength in the relation (its profile then
# shows its block's rates rather than its degree); the network otherwise.
startNetwork <- function(net, model) {
  if (model != "degree-corrected") return(net)
  engineOf(net)$strengthRows(net)
}

# The criterion of one group per mode under the searched model (the base of
# the explained share): the search of that one start, without bounds or
# moves.
oneGroupDeviance <- function(net, s) {
  engine <- engineOf(net)
  nModes <- length(net$nUnits)
  one <- oneGroupSettings(nModes, s$nativeDiag, s$searchedModel)
  prob <- c(list(engine = engine$id), engine$searchData(net, "random"),
            list(nUnits = net$nUnits, k = one$k, settings = one, refine = FALSE))
  searchStarts(prob, list(rep(seq_len(nModes) - 1L, net$nUnits)), 1L)$criterion[1]
}

# ---- Block statistics ---------------------------------------------------

# The native statistics (VellorinCore::blockStatistics(), through the
# engine's blockStatistics()) of native partitions `parts` (one integer
# vector, or a matrix units x partitions) under the settings `s` of one fit
# (k, nativeDiag, bd; nativeSettings() without bounds): the criterion of
# each and, with `statistics`, the list of each partition's statistics. Each
# unordered pair counts once where `pairs` (an undirected network).
nativeStatistics <- function(net, parts, s, pairs = isTRUE(net$undirected), statistics = TRUE,
                             threads = 1L, profiles = FALSE) {
  if (!is.matrix(parts)) parts <- matrix(as.integer(parts), ncol = 1L)
  storage.mode(parts) <- "integer"
  engineOf(net)$blockStatistics(net, parts, s, pairs = pairs, statistics = statistics, profiles = profiles,
                                threads = as.integer(threads))
}

# The statistics of one native partition `clu` under the settings `s`.
partitionStatistics <- function(net, clu, s, pairs = isTRUE(net$undirected), threads = 1L) {
  nativeStatistics(net, clu, s, pairs, threads = threads)$partitions[[1]]
}

# The statistics of one group per mode: the totals of the network's
# counted cells, which no partition changes.
networkStatistics <- function(net, nativeDiag, pairs = isTRUE(net$undirected)) {
  nModes <- length(net$nUnits)
  partitionStatistics(net, rep(seq_len(nModes) - 1L, net$nUnits), oneGroupSettings(nModes, nativeDiag),
                      pairs = pairs)
}

# The cells that enter the criterion (positive weight, observed, the
# diagonal as the option treats it), every ordered cell.
fittedCells <- function(net, nativeDiag) countedCells(networkStatistics(net, nativeDiag, pairs = FALSE))

# The number of counted cells of a partition's statistics (each pair once
# where they were counted so).
countedCells <- function(st) sum(st$n) + sum(st$diag$n)

# Per relation, of a partition's statistics (partitionStatistics()): the
# counted cells, sums and sums of squares of each block (K x K), the units'
# tie sums (N), and under "seperate" the same for each group's self-ties
# (`diag`, one per group); for an undirected network the blocks g <= h, each
# pair once.
relationStatistics <- function(st) {
  lapply(seq_len(dim(st$n)[3]), function(l) {
    s <- list(n = st$n[, , l], S = st$S[, , l], Q = st$Q[, , l], logFactorials = st$logFactorials[l],
              out = st$unitOut[, l], "in" = st$unitIn[, l])
    if (!is.null(st$diag)) s$diag <- list(n = st$diag$n[, l], S = st$diag$S[, l], Q = st$diag$Q[, l])
    s
  })
}

# ---- Integrated likelihoods ---------------------------------------------

# Log integrated likelihood of the ties given the partition, summed over
# blocks (and self-tie blocks) and relations. `hyper` holds per relation the
# mean and variance of the counted cells (the Gaussian prior's centre and
# scale); `clu` (native groups) and `K` place the units' tie sums of the
# degree-corrected model, one propensity per unit when `undirected`.
blockLogLik <- function(model, stats, hyper, clu = NULL, K = NULL, undirected = FALSE) {
  sum(vapply(seq_along(stats), function(l) {
    st <- stats[[l]]
    n <- c(st$n, st$diag$n); S <- c(st$S, st$diag$S); Q <- c(st$Q, st$diag$Q)
    switch(model,
      bernoulli = sum(lbeta(1 + S, 1 + n - S)),
      poisson = sum(lgamma(1 + S) - (1 + S) * log(1 + n)) - st$logFactorials,
      "degree-corrected" = sum(lgamma(1 + S) - (1 + S) * log(1 + n)) - st$logFactorials +
        sum((st$S * log(st$n))[st$n > 0]) + propensityLogLik(st$out, clu, K) +
        if (undirected) 0 else propensityLogLik(st[["in"]], clu, K),
      "gaussian-blocks" = {
        m0 <- hyper$mean[l]; b0 <- hyper$scale[l]
        on <- n > 0; n <- n[on]; S <- S[on]; Q <- Q[on]
        ss <- pmax(Q - S^2 / n, 0)
        bn <- b0 + ss / 2 + n * (S / n - m0)^2 / (2 * (1 + n))
        sum(lgamma(1 + n / 2) + log(b0) - (1 + n / 2) * log(bn) - 0.5 * log(1 + n) - (n / 2) * log(2 * pi))
      })
  }, 0))
}

# The degree-corrected model's share of the ties of each group among its
# units (the propensities, which add up to 1 within a group) under a
# Dirichlet(1) prior, integrated: per group log Gamma(n_g) - log Gamma(n_g +
# D_g) + sum over its units of log d_i!, with d_i a unit's tie sum and D_g
# the group's.
propensityLogLik <- function(d, clu, K) {
  size <- tabulate(clu + 1L, K)
  D <- vapply(split(d, factor(clu + 1L, levels = seq_len(K))), sum, 0)
  on <- size > 0
  sum(lgamma(size[on]) - lgamma(size[on] + D[on])) + sum(lgamma(1 + d))
}

# log of the Dirichlet(1)-multinomial probability of the group sizes, per
# mode, summed over the modes.
groupLogLik <- function(sizes) {
  sum(vapply(sizes, function(s) lgamma(length(s)) - lgamma(sum(s) + length(s)) + sum(lgamma(s + 1)), 0))
}

# Mean and variance of each relation's counted cells (all the fits of a
# range share them), from the statistics of one group per mode.
gaussianHyper <- function(net, nativeDiag) {
  st <- networkStatistics(net, nativeDiag)
  R <- dim(st$n)[3]
  perRelation <- function(x, d) vapply(seq_len(R), function(l) sum(x[, , l]) + if (is.null(d)) 0 else sum(d[, l]), 0)
  n <- perRelation(st$n, st$diag$n); S <- perRelation(st$S, st$diag$S); Q <- perRelation(st$Q, st$diag$Q)
  m <- ifelse(n > 0, S / pmax(n, 1), 0)
  v <- ifelse(n > 0, pmax(Q / pmax(n, 1) - m^2, 0), 0)
  list(mean = m, scale = pmax(v, sqrt(.Machine$double.eps) * pmax(1, m^2)))
}

# The native groups of a fit's partition.
fitNativeGroups <- function(fit) {
  p <- if (is.list(fit$partition)) fit$partition else list(fit$partition)
  nativeGroups(p, fit$k)
}

# The ICL of one fit of a range under the model; `st` its native
# statistics (partitionStatistics()).
modelICL <- function(model, fit, st, net, nativeDiag, hyper = NULL) {
  if (model == "gaussian") return(gaussianICL(fit, net, countedCells(st), nativeDiag, st$selfTieCriterion))
  blockLogLik(model, relationStatistics(st), hyper, fitNativeGroups(fit), sum(fit$k), isTRUE(net$undirected)) + groupLogLik(fit$sizes)
}

modelTitle <- function(model) {
  switch(model, gaussian = "a Gaussian block model with one variance",
         poisson = "a Poisson block model", bernoulli = "a Bernoulli block model",
         "gaussian-blocks" = "a Gaussian block model with one variance per block",
         "degree-corrected" = "a degree-corrected Poisson block model")
}
