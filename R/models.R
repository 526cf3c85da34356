# Block models: the one a one-k fit is searched under (section Models of
# the search), and for choosing k in a range which model fits the ties and
# the integrated classification likelihood (ICL) of a fit under it. In a
# range every model is computed from per-block counts of cells, sums and
# sums of squares of the fit's partition (the least-squares one); only the
# choice of k uses the model.

blockModels <- c("auto", "gaussian", "poisson", "bernoulli", "gaussian-blocks", "degree-corrected")

checkModelWord <- function(model) {
  optionWord(model, "model", blockModels, c(normal = "gaussian", binary = "bernoulli",
                                            counts = "poisson"))
}

# The values of the cells the fit counts (positive weight, observed, off the
# diagonal under "ignore"); for a sparse network the tie values and, when
# any cell without a tie counts, one 0.
countedValues <- function(net, nativeDiag) engineOf(net)$countedValues(net, nativeDiag)

sparseCountedValues <- function(net, nativeDiag) {
  o <- sparseTieCounted(net, nativeDiag)
  v <- net$ties$values[o]
  if (sparseAbsentCounted(net)) c(v, 0) else v
}

denseCountedValues <- function(net, nativeDiag) {
  N <- dim(net$M)[1]
  keep <- net$W > 0
  if (nativeDiag == "ignore") for (l in seq_len(dim(net$M)[3])) keep[cbind(seq_len(N), seq_len(N), l)] <- FALSE
  net$M[keep]
}

# The model of model = "auto" (from the values: all 0 or 1 -> Bernoulli,
# whole numbers of 0 or more -> Poisson, otherwise Gaussian with one
# variance), or the named one after checking that the values fit it.
resolveModel <- function(model, net, nativeDiag) {
  v <- countedValues(net, nativeDiag)
  binary <- all(v == 0 | v == 1)
  counts <- all(v >= 0 & v == round(v))
  if (model == "auto") {
    if (binary) return(list(name = "bernoulli", why = "the ties are 0 or 1"))
    if (counts) return(list(name = "poisson", why = "the ties are whole numbers of 0 or more"))
    return(list(name = "gaussian", why = "the ties are real values"))
  }
  bad <- switch(model, bernoulli = v[!(v == 0 | v == 1)], poisson = , "degree-corrected" = v[!(v >= 0 & v == round(v))],
                numeric(0))
  if (length(bad)) {
    shown <- utils::head(unique(bad), 3L)
    stop("model = \"", model, "\" needs ",
         if (model == "bernoulli") "ties that are 0 or 1" else "ties that are whole numbers of 0 or more",
         "; the network holds ", paste(format(shown, digits = 6), collapse = ", "),
         if (length(unique(bad)) > 3L) ", ...", " (", length(bad), if (length(bad) == 1L) " cell" else " cells",
         "); use model = \"auto\" or a model that fits the values", call. = FALSE)
  }
  list(name = model, why = "as asked")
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

# Per relation: the counted cells, sums and sums of squares of each block
# (K x K, row group x column group) of the native partition `clu`, and
# under "seperate" the same for each group's self-ties (`diag`, one per
# group).
blockStatistics <- function(net, clu, K, nativeDiag) engineOf(net)$blockStatistics(net, clu, K, nativeDiag)

denseBlockStatistics <- function(net, clu, K, nativeDiag) {
  N <- dim(net$M)[1]
  Z <- matrix(0, N, K); Z[cbind(seq_len(N), clu + 1L)] <- 1
  lapply(seq_len(dim(net$M)[3]), function(l) {
    O <- (net$W[, , l] > 0) * 1
    X <- net$M[, , l]; X[O == 0] <- 0
    dO <- diag(O); dX <- diag(X)
    if (nativeDiag != "same") { diag(O) <- 0; diag(X) <- 0 }
    st <- list(n = crossprod(Z, O %*% Z), S = crossprod(Z, X %*% Z), Q = crossprod(Z, (X * X) %*% Z),
               logFactorials = sum(lgamma(X[O > 0] + 1)))
    if (nativeDiag == "seperate") {
      st$diag <- list(n = drop(crossprod(Z, dO)), S = drop(crossprod(Z, dX)), Q = drop(crossprod(Z, dX^2)))
      st$logFactorials <- st$logFactorials + sum(lgamma(dX[dO > 0] + 1))
    }
    st
  })
}

# Does a tie count (positive weight)?  Self-ties are left out under "ignore".
sparseTieCounted <- function(net, nativeDiag) {
  t <- net$ties
  o <- if (is.null(net$tieWeights)) sparseAbsentWeight(net)[sparseTieCell(net)] > 0 else net$tieWeights > 0
  if (nativeDiag == "ignore") o <- o & t$rows != t$cols
  o
}

sparseAbsentCounted <- function(net) any(net$absent > 0)

# The absent-cell weights as column mode x row mode x relation, and each
# tie's index into that array.
sparseAbsentWeight <- function(net) {
  nModes <- length(net$nUnits)
  array(net$absent, c(nModes, nModes, net$R))
}
sparseTieCell <- function(net) {
  mode <- rep.int(seq_along(net$nUnits), net$nUnits)
  t <- net$ties
  rel <- if (is.null(t$relation)) 1L else t$relation + 1L
  cbind(mode[t$cols + 1L], mode[t$rows + 1L], rel)
}

# The same statistics from the ties: a block's cells without a tie count
# when the weight of absent cells of its pair of modes is positive; its ties
# count by their own weights.
sparseBlockStatistics <- function(net, clu, K, nativeDiag) {
  a <- sparseAbsentWeight(net)
  mode <- rep.int(seq_along(net$nUnits), net$nUnits)
  groupMode <- integer(K); groupMode[clu + 1L] <- mode
  size <- tabulate(clu + 1L, K)
  t <- net$ties
  rel <- if (is.null(t$relation)) rep(1L, length(t$rows)) else t$relation + 1L
  counted <- sparseTieCounted(net, "same")
  gi <- clu[t$rows + 1L] + 1L; gj <- clu[t$cols + 1L] + 1L
  self <- t$rows == t$cols
  sumBy <- function(i, j, x, dims) {
    if (!length(i)) return(matrix(0, dims[1], dims[2]))
    as.matrix(Matrix::sparseMatrix(i = i, j = j, x = as.double(x), dims = dims))
  }
  lapply(seq_len(net$R), function(l) {
    # Row group i, column group j: the weight of the cells from mode
    # groupMode[i] to mode groupMode[j] (the array is column mode first).
    absentOn <- matrix(a[cbind(rep(groupMode, each = K), rep(groupMode, times = K), l)], K, K) > 0
    inRel <- rel == l
    off <- inRel & (nativeDiag == "same" | !self)
    cells <- outer(size, size)
    if (nativeDiag != "same") cells <- cells - diag(size, K)
    occupied <- sumBy(gi[off], gj[off], rep(1, sum(off)), c(K, K))
    o <- counted[off]; x <- t$values[off]
    st <- list(n = absentOn * (cells - occupied) + sumBy(gi[off], gj[off], o, c(K, K)),
               S = sumBy(gi[off], gj[off], o * x, c(K, K)),
               Q = sumBy(gi[off], gj[off], o * x^2, c(K, K)),
               logFactorials = sum(lgamma(x[o] + 1)))
    if (nativeDiag == "seperate") {
      on <- inRel & self
      g <- gi[on]; o <- counted[on]; x <- t$values[on]
      st$diag <- list(n = diag(absentOn) * (size - tabulate(g, K)) + sumBy(g, g, o, c(K, K))[cbind(1:K, 1:K)],
                      S = sumBy(g, g, o * x, c(K, K))[cbind(1:K, 1:K)],
                      Q = sumBy(g, g, o * x^2, c(K, K))[cbind(1:K, 1:K)])
      st$logFactorials <- st$logFactorials + sum(lgamma(x[o] + 1))
    }
    st
  })
}

# ---- Integrated likelihoods ---------------------------------------------

# Log integrated likelihood of the ties given the partition, summed over
# blocks (and self-tie blocks) and relations. `hyper` holds per relation the
# mean and variance of the counted cells (the Gaussian prior's centre and
# scale).
blockLogLik <- function(model, stats, hyper) {
  sum(vapply(seq_along(stats), function(l) {
    st <- stats[[l]]
    n <- c(st$n, st$diag$n); S <- c(st$S, st$diag$S); Q <- c(st$Q, st$diag$Q)
    switch(model,
      bernoulli = sum(lbeta(1 + S, 1 + n - S)),
      poisson = sum(lgamma(1 + S) - (1 + S) * log(1 + n)) - st$logFactorials,
      "gaussian-blocks" = {
        m0 <- hyper$mean[l]; b0 <- hyper$scale[l]
        on <- n > 0; n <- n[on]; S <- S[on]; Q <- Q[on]
        ss <- pmax(Q - S^2 / n, 0)
        bn <- b0 + ss / 2 + n * (S / n - m0)^2 / (2 * (1 + n))
        sum(lgamma(1 + n / 2) + log(b0) - (1 + n / 2) * log(bn) - 0.5 * log(1 + n) - (n / 2) * log(2 * pi))
      })
  }, 0))
}

# log of the Dirichlet(1)-multinomial probability of the group sizes, per
# mode, summed over the modes.
groupLogLik <- function(sizes) {
  sum(vapply(sizes, function(s) lgamma(length(s)) - lgamma(sum(s) + length(s)) + sum(lgamma(s + 1)), 0))
}

# Mean and variance of each relation's counted cells (all the fits of a
# range share them).
gaussianHyper <- function(net, nativeDiag) {
  stats <- blockStatistics(net, rep(0L, sum(net$nUnits)), 1L, nativeDiag)
  n <- vapply(stats, function(s) sum(c(s$n, s$diag$n)), 0)
  S <- vapply(stats, function(s) sum(c(s$S, s$diag$S)), 0)
  Q <- vapply(stats, function(s) sum(c(s$Q, s$diag$Q)), 0)
  m <- ifelse(n > 0, S / pmax(n, 1), 0)
  v <- ifelse(n > 0, pmax(Q / pmax(n, 1) - m^2, 0), 0)
  list(mean = m, scale = pmax(v, sqrt(.Machine$double.eps) * pmax(1, m^2)))
}

# The ICL of one fit of a range under the model.
modelICL <- function(model, fit, net, nCells, nativeDiag, hyper = NULL) {
  if (model == "gaussian") return(gaussianICL(fit, net, nCells, nativeDiag))
  p <- if (is.list(fit$partition)) fit$partition else list(fit$partition)
  clu <- nativeGroups(p, fit$k)
  stats <- blockStatistics(net, clu, sum(fit$k), nativeDiag)
  blockLogLik(model, stats, hyper) + groupLogLik(fit$sizes)
}

modelTitle <- function(model) {
  switch(model, gaussian = "a Gaussian block model with one variance",
         poisson = "a Poisson block model", bernoulli = "a Bernoulli block model",
         "gaussian-blocks" = "a Gaussian block model with one variance per block",
         "degree-corrected" = "a degree-corrected Poisson block model")
}
