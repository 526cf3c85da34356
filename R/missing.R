# Missing cells (NA) left out of the fit with na.rm = TRUE.
#
# Block means are plain means of the cell values, so neither a weight of 0
# nor any stand-in value leaves a cell out of its block's mean. A missing
# cell filled with the mean of its block's observed cells, though, does not
# move that mean, and with weight 0 it adds nothing to the criterion: the
# fit of the filled network is then the least-squares fit of the observed
# cells. The fill depends on the partition, so a fit refits from its own
# result with the fill renewed until the partition no longer changes.

checkMissing <- function(A, naRm) {
  if (!is.logical(naRm) || length(naRm) != 1L || is.na(naRm)) {
    stop("'na.rm' must be TRUE or FALSE", call. = FALSE)
  }
  n <- sum(is.na(A))
  if (n > 0L && !isTRUE(naRm)) {
    stop("'network' has ", n, if (n == 1L) " cell that is" else " cells that are", " NA or NaN; ",
         "give na.rm = TRUE to leave them out of the fit (block means and criterion then use ",
         "the observed cells only), or give them values. A weight of 0 does not leave a cell ",
         "out: it drops the cell from the criterion, but its value still counts in the mean ",
         "of its block", call. = FALSE)
  }
}

# Records the missing cells of the embedded network (their positions, and
# the observed mean of each relation, the mean of a block without observed
# cells) and gives them weight 0.
markMissing <- function(net) {
  miss <- which(is.na(net$M))
  net$missing <- miss
  if (!length(miss)) return(net)
  net$M[miss] <- 0
  net$W[miss] <- 0
  A <- net$A
  if (!net$twoMode) for (l in seq_len(dim(A)[3])) diag(A[, , l]) <- NA
  net$observedRelationMeans <- vapply(seq_len(dim(A)[3]), function(l) {
    x <- A[, , l]
    if (all(is.na(x))) 0 else mean(x, na.rm = TRUE)
  }, 0)
  net
}

# The network with its missing cells filled with the observed means of
# their blocks under partition clu (native group numbers, from 0).
fillMissingCells <- function(net, clu, nClusters, diagonal) {
  miss <- net$missing
  if (!length(miss)) return(net)
  N <- dim(net$M)[1]; R <- dim(net$M)[3]
  G <- matrix(0, N, nClusters)
  G[cbind(seq_len(N), clu + 1L)] <- 1
  cell <- arrayInd(miss, dim(net$M))
  observed <- array(1, dim(net$M))
  observed[miss] <- 0
  onDiag <- cell[, 1] == cell[, 2]
  value <- numeric(length(miss))
  for (l in seq_len(R)) {
    X <- net$M[, , l] * observed[, , l]
    O <- observed[, , l]
    default <- net$observedRelationMeans[l]
    if (diagonal != "same") {
      dsum <- crossprod(G, diag(X)); dcount <- crossprod(G, diag(O))
      diag(X) <- 0; diag(O) <- 0
    }
    sums <- crossprod(G, X %*% G); counts <- crossprod(G, O %*% G)
    means <- ifelse(counts > 0, sums / pmax(counts, 1), default)
    here <- cell[, 3] == l
    gi <- clu[cell[here, 1]] + 1L; gj <- clu[cell[here, 2]] + 1L
    value[here] <- means[cbind(gi, gj)]
    if (diagonal == "seperate") {
      dmeans <- ifelse(dcount > 0, dsum / pmax(dcount, 1), default)
      d <- here & onDiag
      value[d] <- dmeans[clu[cell[d, 1]] + 1L]
    }
  }
  net$M[miss] <- value
  net
}

# One fit from a starting partition, for a network with missing cells: fill,
# optimise, refill for the new partition, until the partition stays. Returns
# the best partition met and its criterion over the observed cells.
observedCellsFit <- function(net, k, diagonal, bd, maxRounds = 100L) {
  K <- sum(k)
  criterionOf <- function(M, clu) {
    critFunction(M, clu, net$W, K, net$nUnits, diagonal, bd$type,
                 bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
  }
  function(clu) {
    best <- list(cf = NA_real_, clu = NULL)
    for (round in seq_len(maxRounds)) {
      M <- fillMissingCells(net, clu, K, diagonal)$M
      r <- tarvex(M, clu, net$W, net$nUnits, k, diagonal, bd$type,
                  bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
      if (!length(r$bestClu)) break
      moved <- r$bestClu
      cf <- criterionOf(fillMissingCells(net, moved, K, diagonal)$M, moved)
      if (is.finite(cf) && cf < .Machine$double.xmax && (is.na(best$cf) || cf < best$cf)) {
        best <- list(cf = cf, clu = moved)
      }
      if (all(moved == clu)) break
      clu <- moved
    }
    best
  }
}
