# The prepared sparse network of the sparse engine: the ties as triplets in
# the units of the fit, their weights, and the checks of their values.

# The prepared sparse network: the ties as triplets in the units of the fit
# (two-mode: rows first, then columns), the weights of ties and of absent
# cells, and the names the methods show.
prepareSparseNetwork <- function(network, weights = NULL, twoMode = NULL, modes = NULL,
                                 read = readOptions(), naRm = FALSE) {
  if (!is.null(twoMode) && !(is.logical(twoMode) && length(twoMode) == 1L && !is.na(twoMode))) {
    stop("'twoMode' must be NULL, TRUE or FALSE", call. = FALSE)
  }
  conv <- tieRelations(network, tieForm(network), twoMode, read)
  rel <- conv$relations
  d <- c(dim(rel[[1]]), length(rel))
  if (any(d == 0L)) stop("'network' has no units or no relations (dimensions ",
                         paste(d, collapse = " x "), ")", call. = FALSE)
  nMissing <- sum(vapply(rel, function(m) if (anyNA(m@x)) sum(is.na(m@x)) else 0, 0))
  checkMissing(if (nMissing > 0) NA[seq_len(nMissing)] else numeric(0), naRm)
  if (nMissing > 0) checkObservedTies(rel, conv$relNames)
  for (m in rel) checkTieValues(m@x)
  checkMagnitude(max(0, vapply(rel, function(m) max(0, abs(m@x)), 0)), prod(as.double(d)))
  twoMode <- resolveTwoMode(d, twoMode, conv$twoMode, modes)
  relNames <- conv$relNames %||% as.character(seq_len(d[3]))
  if (length(relNames) != d[3] || any(!nzchar(relNames))) relNames <- as.character(seq_len(d[3]))
  checkUniqueNames(conv$units$rows, conv$units$cols, twoMode)
  layout <- unitModes(d, twoMode, modes, conv$units$rows, conv$units$cols)
  nUnits <- layout$nUnits; modeNames <- layout$modeNames; unitNames <- layout$unitNames
  offset <- if (twoMode) d[1] else 0L
  ties <- relationTriplets(rel, offset)
  if (!is.null(conv$columnOrder)) weights <- permuteSparseWeights(weights, conv$columnOrder)
  w <- sparseWeightsOf(weights, rel, length(nUnits), twoMode)
  if (max(0, w$ties, w$absent) == 0) {
    stop("'weights' are 0 in every cell, so no cell counts in the criterion and every partition fits ",
         "alike; give positive weights to the cells that count", call. = FALSE)
  }
  checkWeightedMagnitude(max(0, w$ties, w$absent), rel, prod(as.double(d)))
  net <- list(N = sum(nUnits), R = d[3], ties = ties, tieWeights = w$ties,
              absent = w$absent, nUnits = as.integer(nUnits), modeNames = modeNames,
              unitNames = unitNames, relNames = relNames, twoMode = twoMode, dims = d,
              A = stats::setNames(rel, relNames), nMissing = as.integer(nMissing))
  # A block without observed cells of a two-mode network takes the mean of
  # all its observed cells; of a one-mode network the engine's default (the
  # observed ties among the units of the row group's mode).
  if (nMissing > 0 && twoMode) {
    net$missingDefaults <- rep(vapply(rel, function(m) {
      observed <- prod(dim(m)) - sum(is.na(m@x))
      if (observed > 0) sum(m@x, na.rm = TRUE) / observed else 0
    }, 0), each = 2L)
  }
  # The starts read missing cells as 0.
  if (nMissing > 0) rel <- lapply(rel, function(m) { m@x[is.na(m@x)] <- 0; m })
  # The relations as square sparse matrices over the fit's units, for the
  # start strategies' products (a two-mode network: rows, then columns).
  net$M <- if (!twoMode) unname(rel) else lapply(rel, function(m) {
    Matrix::sparseMatrix(i = m@i + 1L, j = rep.int(seq_len(ncol(m)), diff(m@p)) + offset, x = m@x,
                         dims = c(net$N, net$N))
  })
  net$handle <- sparseEngineNetwork(net)
  net
}

# Under na.rm, as for a dense network: a network, or a relation, whose every
# cell is an NA tie has no observed cell (a cell without a tie is an
# observed 0).
checkObservedTies <- function(rel, relNames) {
  observed <- vapply(rel, function(m) prod(as.double(dim(m))) - sum(is.na(m@x)) > 0, NA)
  if (!any(observed)) stop("'network' has no observed cell: every cell is NA", call. = FALSE)
  if (!all(observed)) {
    rel <- relNames %||% as.character(seq_along(rel))
    stop("relation '", rel[!observed][1], "' of 'network' has no observed cell (all NA); ",
         "leave it out of the network", call. = FALSE)
  }
}

# Weights so large that the weighted squares of the deviations, summed over
# the cells, overflow a double (the criterion and its total would be
# infinite or NaN) are refused.
checkWeightedMagnitude <- function(maxWeight, rel, cells) {
  top <- max(0, vapply(rel, function(m) max(0, abs(m@x), na.rm = TRUE), 0))
  if (maxWeight * max(1, 4 * top^2) * cells > .Machine$double.xmax) {
    stop("'weights' of up to ", format(maxWeight, digits = 3), " with tie values of up to ",
         format(top, digits = 3), " overflow a double when the criterion sums them over the ",
         format(cells, big.mark = ","), " cells; rescale the weights (only their ratios matter ",
         "for the partition), for example divide them by ", format(maxWeight, digits = 3), call. = FALSE)
  }
}

# Tie values other than NA (missing cells): finite, of any sign (cells
# without a tie are 0).  A finite sum settles it without a pass of its own.
checkTieValues <- function(x) {
  if (anyNA(x)) x <- x[!is.na(x)]
  if (!is.finite(sum(x)) && any(is.infinite(x))) stop("'network' holds infinite tie values", call. = FALSE)
}

# Triplets of all relations (0-based, columns shifted by offset for two-mode).
relationTriplets <- function(rel, offset) {
  rows <- unlist(lapply(rel, function(m) m@i), use.names = FALSE)
  cols <- unlist(lapply(rel, function(m) rep.int(seq_len(ncol(m)) - 1L, diff(m@p))), use.names = FALSE)
  list(rows = as.integer(rows), cols = as.integer(cols + offset),
       relation = if (length(rel) > 1L) rep.int(seq_along(rel) - 1L, vapply(rel, function(m) length(m@x), 0L)),
       values = as.double(unlist(lapply(rel, function(m) m@x), use.names = FALSE)))
}
