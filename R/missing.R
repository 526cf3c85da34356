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

# Records the missing cells of the embedded network: their number and the
# native mask, and the network and the weights with value and weight 0 in
# them (copies; the network as given keeps its NA for the methods). Also
# keeps the default mean of a block without observed cells, per mode and
# relation, as an empty block has it: the mean of the observed ties among
# the units of the mode (of a two-mode network: of all its cells; 0 when
# none is observed). Nothing here holds more than one byte per cell besides
# the two copies.
markMissing <- function(net) {
  net$nMissing <- 0L
  if (!anyNA(net$M)) return(net)
  m <- VellorinCore::missingMask(net$M)
  net$mask <- m$mask
  net$nMissing <- as.integer(m$count)
  net$M <- VellorinCore::zeroMissing(net$M, net$mask)
  oneMode <- !net$twoMode
  if (oneMode) net$weights <- NULL  # the weights the methods show become the zeroed ones
  net$W <- VellorinCore::zeroMissing(net$W, net$mask)
  if (oneMode) net$weights <- net$W
  net$observedModeMeans <- VellorinCore::observedModeMeans(net$M, net$mask, as.integer(net$nUnits), net$twoMode)
  net
}

# Block means (as meanByBlocks() names them) and criterion of a partition of
# a network with missing cells, over its observed cells.
maskedBlockMeans <- function(net, clu, s) {
  r <- VellorinCore::maskedEvaluate(net$M, net$W, net$mask, as.double(net$observedModeMeans),
                                    as.integer(clu), as.integer(net$nUnits), as.integer(s$k), s$nativeDiag,
                                    s$bd$type, boundList(s$bd))
  list(meansByBlocs = r$IM, meansByCluDiag = r$diagMeans, criterion = r$criterion)
}
