# One start's search: the native optimisation (the sweep), then exact
# single-unit moves, alternated until neither lowers the criterion. The
# result is never worse than the start, and its criterion is the criterion
# of its partition as critFunction() computes it.

diagonalCode <- function(diagonal) match(diagonal, c("same", "ignore", "seperate")) - 1L
borderCode <- function(type) match(type, c("none", "inside", "outside")) - 1L

# prob: M, W, nUnits, k (integer per mode), diagonal (native word), bd
# (native bounds) and refine (TRUE/FALSE).
searchFromStart <- function(clu, prob) {
  if (!is.null(prob$fitOne)) return(prob$fitOne(clu))
  M <- prob$M; W <- prob$W; bd <- prob$bd; kk <- prob$k; K <- sum(kk)
  score <- function(p) critFunction(M, p, W, K, prob$nUnits, prob$diagonal, bd$type,
                                     bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
  cf <- score(clu)
  fromMoves <- FALSE
  repeat {
    r <- tarvex(M, clu, W, prob$nUnits, kk, prob$diagonal, bd$type,
                bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
    swept <- length(r$bestClu) && is.finite(r$bestCf) && r$bestCf < .Machine$double.xmax
    if (swept && !(r$bestCf >= cf)) {
      clu <- r$bestClu; cf <- r$bestCf
    } else if (fromMoves) break
    if (!prob$refine) break
    m <- VellorinCore::refineMoves(M, W, clu, prob$nUnits, kk, diagonalCode(prob$diagonal),
                                   borderCode(bd$type), bd$lower, bd$upper, bd$diagLower,
                                   bd$diagUpper)
    if (m$moves == 0L) break
    cfMoved <- score(m$clu)
    if (!(cfMoved < cf) && is.finite(cf)) break
    clu <- m$clu; cf <- cfMoved; fromMoves <- TRUE
  }
  if (!is.finite(cf) || cf >= .Machine$double.xmax) return(list(cf = NA_real_, clu = NULL))
  list(cf = cf, clu = clu)
}
