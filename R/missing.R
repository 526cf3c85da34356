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
  n <- if (anyNA(A)) sum(is.na(A)) else 0L # anyNA() allocates nothing
  if (n > 0L && !isTRUE(naRm)) {
    stop("'network' has ", n, if (n == 1L) " cell that is" else " cells that are", " NA or NaN; ",
         "give na.rm = TRUE to leave them out of the fit (block means and criterion then use ",
         "the observed cells only), or give them values. A weight of 0 does not leave a cell ",
         "out: it drops the cell from the criterion, but its value still counts in the mean ",
         "of its block", call. = FALSE)
  }
}

# Records the missing cells of the embedded network and gives them weight 0.
# Also keeps the default mean of a block without observed cells, per mode
# and relation, as an empty block has it: the mean of the observed ties
# among the units of the mode (of a two-mode network: of all its ties).
markMissing <- function(net) {
  miss <- if (anyNA(net$M)) which(is.na(net$M)) else integer(0)
  net$missing <- miss
  if (!length(miss)) return(net)
  net$M[miss] <- 0
  net$W[miss] <- 0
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
  # The mode of each group (a group without units has no cells to fill).
  unitMode <- rep(seq_along(net$nUnits), net$nUnits)
  groupMode <- unitMode[match(seq_len(nClusters) - 1L, clu)]
  groupMode[is.na(groupMode)] <- 1L
  for (l in seq_len(R)) {
    X <- net$M[, , l] * observed[, , l]
    O <- observed[, , l]
    default <- net$observedModeMeans[groupMode, l]
    if (diagonal != "same") {
      dsum <- crossprod(G, diag(X)); dcount <- crossprod(G, diag(O))
      diag(X) <- 0; diag(O) <- 0
    }
    sums <- crossprod(G, X %*% G); counts <- crossprod(G, O %*% G)
    means <- ifelse(counts > 0, sums / pmax(counts, 1), matrix(default, nClusters, nClusters))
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
# optimise, refill for the new partition, until the partition stays; then
# move single units while a move lowers the criterion of the observed cells
# (the optimiser's costs saw the fill of the previous partition, not the
# means a move would give). Returns the partition and its criterion over the
# observed cells.
observedCellsFit <- function(net, k, diagonal, bd, maxRounds = 100L) {
  K <- sum(k)
  criterionOf <- function(clu) {
    critFunction(fillMissingCells(net, clu, K, diagonal)$M, clu, net$W, K, net$nUnits, diagonal,
                 bd$type, bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
  }
  function(clu) {
    best <- list(cf = NA_real_, clu = NULL)
    for (round in seq_len(maxRounds)) {
      M <- fillMissingCells(net, clu, K, diagonal)$M
      r <- tarvex(M, clu, net$W, net$nUnits, k, diagonal, bd$type,
                  bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
      if (!length(r$bestClu)) break
      moved <- r$bestClu
      cf <- criterionOf(moved)
      if (is.finite(cf) && cf < .Machine$double.xmax && (is.na(best$cf) || cf < best$cf)) {
        best <- list(cf = cf, clu = moved)
      }
      if (all(moved == clu)) break
      clu <- moved
    }
    if (is.null(best$clu)) return(best)
    polished <- observedLocalSearch(net, best$clu, k, diagonal, bd)
    if (!identical(polished, best$clu)) {
      cf <- criterionOf(polished)
      if (is.finite(cf) && cf <= best$cf) best <- list(cf = cf, clu = polished)
    }
    best
  }
}

# Block means under the bounds, as the native routines apply them (a bound
# that is NA leaves its mean alone).
boundedMeans <- function(mu, lower, upper, type) {
  if (type == "none" || is.null(lower)) return(mu)
  if (type == "inside") {
    low <- !is.na(lower) & !is.na(mu) & mu < lower
    high <- !low & !is.na(upper) & !is.na(mu) & mu > upper
    mu[low] <- lower[low]; mu[high] <- upper[high]
    return(mu)
  }
  within <- !is.na(lower) & !is.na(upper) & !is.na(mu) & lower < mu & mu < upper
  nearness <- abs(lower - mu) - abs(upper - mu)
  toLower <- within & !is.nan(nearness) & nearness < 0
  toUpper <- within & !is.nan(nearness) & nearness >= 0
  mu[toLower] <- lower[toLower]; mu[toUpper] <- upper[toUpper]
  mu
}

# Criterion of blocks from their sums over observed cells, an array blocks
# x 5: of the values, the cells, the weights, weight x value and weight x
# value^2. A block without observed cells adds nothing.
blockCriterion <- function(st, lower, upper, type) {
  dim(st) <- c(length(st) / 5L, 5L)
  n <- st[, 2]
  mu <- boundedMeans(st[, 1] / n, as.vector(lower), as.vector(upper), type)
  out <- st[, 5] - 2 * mu * st[, 4] + mu * mu * st[, 3]
  sum(out[n > 0])
}

# Local search on the criterion of the observed cells: each unit in turn
# moves to the group of its mode that lowers the criterion most, as long as
# some move does and no group is left empty. Block statistics are updated
# exactly for each move: a unit's move changes the blocks of its row and its
# column by its own row and column sums.
observedLocalSearch <- function(net, clu, k, diagonal, bd, maxSweeps = 1000L) {
  N <- dim(net$M)[1]; R <- dim(net$M)[3]; K <- sum(k)
  offsets <- groupOffsets(k)
  unitMode <- rep(seq_along(net$nUnits), net$nUnits)
  G <- matrix(0, N, K); G[cbind(seq_len(N), clu + 1L)] <- 1
  # Per relation: the cell statistics (units x units x 5), the self-ties'
  # statistics (units x 5), the block sums (K x K x 5) and the self-tie sums
  # per group (K x 5).
  observed <- array(1, dim(net$M)); observed[net$missing] <- 0
  rel <- lapply(seq_len(R), function(l) {
    X <- net$M[, , l]; O <- observed[, , l]
    W <- net$W[, , l] * O
    P <- array(c(X * O, O, W, W * X, W * X * X), c(N, N, 5L))
    self <- matrix(P[cbind(rep(seq_len(N), 5L), rep(seq_len(N), 5L), rep(1:5, each = N))], N)
    if (diagonal != "same") P[cbind(rep(seq_len(N), 5L), rep(seq_len(N), 5L), rep(1:5, each = N))] <- 0
    blocks <- array(vapply(1:5, function(s) crossprod(G, P[, , s] %*% G), matrix(0, K, K)), c(K, K, 5L))
    list(P = P, self = self, blocks = blocks, diag = crossprod(G, self))
  })
  critOf <- function(l, blocks, dg) {
    total <- blockCriterion(blocks, bd$lower[, , l], bd$upper[, , l], bd$type)
    if (diagonal == "seperate") total <- total + blockCriterion(dg, bd$diagLower[, l], bd$diagUpper[, l], bd$type)
    total
  }
  sizes <- tabulate(clu + 1L, K)
  current <- sum(vapply(seq_len(R), function(l) critOf(l, rel[[l]]$blocks, rel[[l]]$diag), 0))
  for (sweep in seq_len(maxSweeps)) {
    movedAny <- FALSE
    for (i in seq_len(N)) {
      a <- clu[i] + 1L
      if (sizes[a] <= 1L) next
      m <- unitMode[i]
      candidates <- setdiff(offsets[m] + seq_len(k[m]), a)
      if (!length(candidates)) next
      # The unit's column and row sums per group, and its own cell.
      sums <- lapply(rel, function(r) {
        list(col = crossprod(G, r$P[, i, ]), row = crossprod(G, r$P[i, , ]), own = r$P[i, i, ])
      })
      tries <- lapply(candidates, function(b) {
        moved <- lapply(seq_len(R), function(l) {
          r <- rel[[l]]
          col <- sums[[l]]$col; row <- sums[[l]]$row; own <- sums[[l]]$own
          B <- r$blocks
          B[, b, ] <- B[, b, ] + col; B[, a, ] <- B[, a, ] - col
          B[b, , ] <- B[b, , ] + row; B[a, , ] <- B[a, , ] - row
          B[b, b, ] <- B[b, b, ] + own; B[a, a, ] <- B[a, a, ] + own
          B[a, b, ] <- B[a, b, ] - own; B[b, a, ] <- B[b, a, ] - own
          D <- r$diag
          D[b, ] <- D[b, ] + r$self[i, ]; D[a, ] <- D[a, ] - r$self[i, ]
          list(blocks = B, diag = D, cf = critOf(l, B, D))
        })
        list(rel = moved, cf = sum(vapply(moved, function(x) x$cf, 0)))
      })
      cfs <- vapply(tries, function(t) t$cf, 0)
      best <- which.min(cfs)
      if (cfs[best] < current - 1e-10 * max(1, abs(current))) {
        b <- candidates[best]
        for (l in seq_len(R)) {
          rel[[l]]$blocks <- tries[[best]]$rel[[l]]$blocks
          rel[[l]]$diag <- tries[[best]]$rel[[l]]$diag
        }
        current <- cfs[best]
        G[i, a] <- 0; G[i, b] <- 1
        sizes[a] <- sizes[a] - 1L; sizes[b] <- sizes[b] + 1L
        clu[i] <- b - 1L
        movedAny <- TRUE
      }
    }
    if (!movedAny) break
  }
  clu
}
