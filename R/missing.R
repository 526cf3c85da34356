# Missing cells (NA) left out of the fit with na.rm = TRUE.
#
# Block means are plain means of the cell values, so neither a weight of 0
# nor any stand-in value leaves a cell out of its block's mean. The native
# search takes a mask of the missing cells instead (one byte per cell):
# block means, criterion, sweeps and exact moves count the observed cells
# only, so the fit is the least-squares fit of the observed cells. The
# network and weights hold 0 in the missing cells, which keeps them out of
# every sum.

checkMissing <- function(A, naRm) {
  if (!is.logical(naRm) || length(naRm) != 1L || is.na(naRm)) {
    stop("'na.rm' must be TRUE or FALSE", call. = FALSE)
  }
  n <- if (anyNA(A)) sum(is.na(A)) else 0L # anyNA() allocates nothing
  if (n > 0L && !isTRUE(naRm)) {
    stop("'network' has ", n, if (n == 1L) " cell that is" else " cells that are", " NA or NaN; ",
         "give na.rm = TRUE to leave them out of the fit (block means and criterion then use ",
         "the observed cells only), or give them values. A weight of 0 does not leave a cell ",
         "out: it drops the cell from the criterion, but its value still counts in the mean ",
         "of its block", call. = FALSE)
  }
}

# Records the missing cells of the embedded network, as their positions and
# as the native mask, and gives them value and weight 0. Also keeps the
# default mean of a block without observed cells, per mode and relation, as
# an empty block has it: the mean of the observed ties among the units of
# the mode (of a two-mode network: of all its ties; 0 when there is none).
markMissing <- function(net) {
  miss <- if (anyNA(net$M)) which(is.na(net$M)) else integer(0)
  net$missing <- miss
  if (!length(miss)) return(net)
  net$M[miss] <- 0
  net$W[miss] <- 0
  net$mask <- raw(length(net$M))
  net$mask[miss] <- as.raw(1L)
  A <- net$A
  observedMean <- function(x) if (all(is.na(x))) 0 else mean(x, na.rm = TRUE)
  R <- dim(A)[3]
  if (net$twoMode) {
    means <- vapply(seq_len(R), function(l) observedMean(A[, , l]), 0)
    net$observedModeMeans <- matrix(means, 2L, R, byrow = TRUE)
  } else {
    for (l in seq_len(R)) diag(A[, , l]) <- NA
    ends <- cumsum(net$nUnits)
    net$observedModeMeans <- t(vapply(seq_along(net$nUnits), function(m) {
      idx <- (ends[m] - net$nUnits[m] + 1L):ends[m]
      vapply(seq_len(R), function(l) observedMean(A[idx, idx, l]), 0)
    }, numeric(R)))
    dim(net$observedModeMeans) <- c(length(net$nUnits), R)
  }
  net
}

# One fit from a start for runStarts() on a network with missing cells: the
# native search with the mask (sweeps and, with refine, exact moves). Only
# what the search needs travels in this function's environment.
maskedFitOne <- function(net, kk, nativeDiag, bd, refine) {
  M <- net$M; W <- net$W; mask <- net$mask; defaults <- as.double(net$observedModeMeans)
  nUnits <- as.integer(net$nUnits)
  bounds <- if (bd$type == "none") NULL else boundArgs(bd)$bounds
  force(kk); force(nativeDiag); force(refine)
  function(clu) {
    r <- VellorinCore::searchBatch(M, W, nUnits, kk, nativeDiag, bd$type, bounds, list(as.integer(clu)),
                                   refine, 1L, mask, defaults)
    if (is.na(r$criterion[1])) return(list(cf = NA_real_, clu = NULL, sweeps = r$sweeps[1]))
    list(cf = r$criterion[1], clu = r$partition, sweeps = r$sweeps[1])
  }
}

# Block means (as meanByBlocks() names them) and criterion of a partition of
# a network with missing cells, over its observed cells.
maskedBlockMeans <- function(net, clu, kk, nativeDiag, bd) {
  bounds <- if (bd$type == "none") NULL else boundArgs(bd)$bounds
  r <- VellorinCore::maskedEvaluate(net$M, net$W, net$mask, as.double(net$observedModeMeans),
                                    as.integer(clu), as.integer(net$nUnits), as.integer(kk), nativeDiag,
                                    bd$type, bounds)
  list(meansByBlocs = r$IM, meansByCluDiag = r$diagMeans, criterion = r$criterion)
}
