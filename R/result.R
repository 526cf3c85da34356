# The result object of a fit or an evaluated partition.

# diagonalWord: the diagonal option as the user wrote it, for print().
buildFit <- function(net, clu, k, diagonal, nativeDiag, bd, bounds, diagonalWord = diagonal) {
  K <- sum(as.integer(k))
  mb <- engineOf(net)$blockMeans(net, clu, as.integer(k), nativeDiag, bd)
  nModes <- length(k)
  part <- modeGroups(clu, k, net$nUnits, net$unitNames)
  names(part) <- net$modeNames
  sizes <- Map(function(p, km) {
    s <- tabulate(p, km); names(s) <- seq_len(km); s
  }, part, k)
  names(sizes) <- net$modeNames
  IM <- mb$meansByBlocs
  if (net$twoMode) {
    IM <- IM[seq_len(k[1]), k[1] + seq_len(k[2]), , drop = FALSE]
    dimnames(IM) <- list(blockLabels(k, net), blockLabels(k, net, columns = TRUE), net$relNames)
  } else {
    lab <- blockLabels(k, net)
    dimnames(IM) <- list(lab, lab, net$relNames)
  }
  # A block without cells holds the native routine's default (the mean of
  # its relation), which is no mean of any cell: the fit shows NA there.
  cells <- blockCellCounts(net, clu, K, nativeDiag)
  if (net$twoMode) cells <- cells[seq_len(k[1]), k[1] + seq_len(k[2]), , drop = FALSE]
  dimnames(cells) <- dimnames(IM)
  IM[cells == 0] <- NA_real_
  diagMeans <- NULL
  if (!is.null(mb$meansByCluDiag)) {
    diagMeans <- mb$meansByCluDiag
    dimnames(diagMeans) <- list(dimnames(IM)[[1]], net$relNames)
    diagMeans[tabulate(clu + 1L, K) == 0L, ] <- NA_real_
  }
  structure(list(
    partition = if (nModes == 1L) part[[1]] else part,
    criterion = NA_real_,
    blockMeans = IM,
    diagMeans = diagMeans,
    blockCells = cells,
    nCells = modelCells(net, nativeDiag, cells),
    sizes = sizes,
    # The group of every unit over all modes, as igraph::membership() reads it.
    membership = stats::setNames(as.integer(clu) + 1L, unlist(net$unitNames, use.names = FALSE)),
    criteria = numeric(0),
    k = stats::setNames(as.integer(k), net$modeNames),
    diagonal = diagonal,
    diagonalWord = diagonalWord,
    bounds = if (bd$type == "none") NULL else bounds,
    twoMode = net$twoMode,
    nstart = 0L,
    network = net$A,
    weights = net$weights,
    nMissing = net$nMissing %||% 0L,
    engine = engineOf(net)$name,
    call = NULL
  ), class = "vellorin")
}

# The cells of each block (groups x groups x relations over all modes, as
# the native routines number the groups): the products of the group sizes,
# less the self-ties unless diagonal = "same" (ignored, or with means of
# their own) and the cells left out as missing.
blockCellCounts <- function(net, clu, K, nativeDiag) {
  R <- length(net$relNames)
  n <- tabulate(clu + 1L, K)
  one <- outer(n, n)
  selfApart <- nativeDiag != "same" && !net$twoMode
  if (selfApart) diag(one) <- diag(one) - n
  cells <- array(one, c(K, K, R))
  ij <- missingCellIndex(net)
  if (nrow(ij)) {
    keep <- !(selfApart & ij[, 1] == ij[, 2])
    ij <- ij[keep, , drop = FALSE]
    at <- cbind(clu[ij[, 1]] + 1L, clu[ij[, 2]] + 1L, ij[, 3])
    lost <- tabulate(at[, 1] + (at[, 2] - 1L) * K + (at[, 3] - 1L) * K * K, K * K * R)
    cells <- cells - lost
  }
  cells
}

# The missing cells of a prepared network as rows (row unit, column unit,
# relation), from 1 in the embedded network: from the dense engine's mask,
# or from the NA ties that the sparse engine's relations keep.
missingCellIndex <- function(net) {
  none <- matrix(integer(0), 0L, 3L)
  if (!isTRUE(net$nMissing > 0L)) return(none)
  if (!identical(net$engine, "sparse")) return(arrayInd(which(net$mask != as.raw(0L)), dim(net$M)))
  offset <- if (net$twoMode) net$nUnits[1] else 0L
  do.call(rbind, c(list(none), lapply(seq_along(net$A), function(l) {
    m <- net$A[[l]]
    na <- which(is.na(m@x))
    cbind(m@i[na] + 1L, rep.int(seq_len(ncol(m)), diff(m@p))[na] + offset, l)
  })))
}

# The cells of the Gaussian block model (positive weight, off the diagonal
# under "ignore", not missing), counted without a temporary array of the
# network's size: from the block cells when every weight is positive.
modelCells <- function(net, nativeDiag, cells) {
  if (identical(net$engine, "sparse")) return(as.double(fittedCells(net, nativeDiag)))
  W <- net$W
  if (min(W) > 0) {
    selfTies <- if (nativeDiag == "seperate" && !net$twoMode) dim(W)[1] * dim(W)[3] else 0
    return(sum(cells) + selfTies)
  }
  n <- 0
  step <- 2^20
  for (from in seq(1, length(W), by = step)) {
    n <- n + sum(W[from:min(length(W), from + step - 1)] > 0)
  }
  if (nativeDiag == "ignore" && !net$twoMode) {
    N <- dim(W)[1]
    for (l in seq_len(dim(W)[3])) n <- n - sum(W[cbind(seq_len(N), seq_len(N), l)] > 0)
  }
  as.double(n)
}

# The labels of the groups as the block means show them: the group numbers,
# prefixed by the mode's name when a square network has several modes; for a
# two-mode network the row groups or (columns = TRUE) the column groups.
blockLabels <- function(k, net, columns = FALSE) {
  if (net$twoMode) return(as.character(seq_len(k[if (columns) 2L else 1L])))
  if (length(k) == 1L) return(as.character(seq_len(k)))
  unlist(Map(function(mn, km) paste(mn, seq_len(km), sep = ":"), net$modeNames, k), use.names = FALSE)
}

# Criterion of one group per mode: the same network, weights and diagonal
# option, no bounds. The explained share of a fit is 1 - criterion / this.
oneGroupCriterion <- function(net, nativeDiag, prob = NULL) {
  nModes <- length(net$nUnits)
  clu <- rep(seq_len(nModes) - 1L, net$nUnits)
  # Under a block model: its criterion, from the search of that one start.
  if (!is.null(prob)) {
    prob[c("k", "bd", "refine")] <- list(rep(1L, nModes), list(type = "none"), FALSE)
    return(searchStarts(prob, list(as.integer(clu)), 1L)$criterion[1])
  }
  # The sparse engine sums it from its ties in one pass.
  if (identical(net$engine, "sparse")) return(VellorinCore::sparseOneGroupCriterion(sparseHandle(net$handle), nativeDiag))
  engineOf(net)$criterion(net, clu, rep(1L, nModes), nativeDiag, list(type = "none"))
}

explainedShare <- function(x) {
  if (is.null(x$totalCriterion)) return(NA_real_)
  # One group per mode fits every cell already: no share to explain.
  if (x$totalCriterion == 0) return(NA_real_)
  1 - x$criterion / x$totalCriterion
}
