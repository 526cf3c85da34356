# The result object of a fit or an evaluated partition.

# diagonalWord: the diagonal option as the user wrote it, for print().
# threads: the threads of the block statistics' pass.
buildFit <- function(net, clu, k, diagonal, nativeDiag, bd, bounds, diagonalWord = diagonal, threads = 1L) {
  K <- sum(as.integer(k))
  # One native pass: the block means after bounds, the cells of each
  # block's mean and the counted cells (each pair once when undirected).
  st <- fitStatistics(net, clu, as.integer(k), nativeDiag, bd, threads)
  mb <- list(meansByBlocs = st$means, meansByCluDiag = st$diagMeans)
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
  cells <- st$cells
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
    nCells = countedCells(st),
    undirected = isTRUE(net$undirected),
    # The criterion's terms of the self-ties: an undirected network's
    # likelihood counts them once and every other pair once, half the
    # criterion's twice.
    selfTieCriterion = st$selfTieCriterion,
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
oneGroupCriterion <- function(net, nativeDiag) {
  nModes <- length(net$nUnits)
  clu <- rep(seq_len(nModes) - 1L, net$nUnits)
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
