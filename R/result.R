# The result object of a fit or an evaluated partition.

# diagonalWord: the diagonal option as the user wrote it, for print().
buildFit <- function(net, clu, k, diagonal, nativeDiag, bd, bounds, diagonalWord = diagonal) {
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
  diagMeans <- NULL
  if (!is.null(mb$meansByCluDiag)) {
    diagMeans <- mb$meansByCluDiag
    dimnames(diagMeans) <- list(dimnames(IM)[[1]], net$relNames)
  }
  structure(list(
    partition = if (nModes == 1L) part[[1]] else part,
    criterion = NA_real_,
    blockMeans = IM,
    diagMeans = diagMeans,
    sizes = sizes,
    criteria = numeric(0),
    k = stats::setNames(as.integer(k), net$modeNames),
    diagonal = diagonal,
    diagonalWord = diagonalWord,
    bounds = if (bd$type == "none") NULL else bounds,
    twoMode = net$twoMode,
    nstart = 0L,
    network = net$A,
    weights = net$weights,
    nMissing = length(net$missing),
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
  engineOf(net)$criterion(net, clu, rep(1L, nModes), nativeDiag, list(type = "none"))
}

explainedShare <- function(x) {
  if (is.null(x$totalCriterion)) return(NA_real_)
  if (x$totalCriterion == 0) return(if (x$criterion == 0) 1 else NA_real_)
  1 - x$criterion / x$totalCriterion
}
