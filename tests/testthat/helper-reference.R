# Reference model of the native library, written as plain, slow R.
#
# Every sum is an explicit scalar loop `s <- s + x` in the documented order:
# sum() and mean() accumulate in long double and would round differently.
# Group numbers are 0-based, as at the native interface; R indices add 1.
# Comparisons go through isTRUE(), so a NaN never compares true (as in C).
# The model raises the native messages for the failures that the
# differential cases can reach: the mode walk past the last mode, a repair
# that cannot fill a group, and a mode range outside the network.

ref_largest <- 1.7976931348623157e308

ref_indexError <- function(index, extent) {
  stop(sprintf("Index out of bounds: [index=%d; extent=%d].", as.integer(index),
               as.integer(extent)), call. = FALSE)
}

ref_dims <- function(M) {
  d <- dim(M)
  list(N = d[1], R = d[3])
}

# Mean of the cells off the main diagonal, row by row.
ref_meanMatrix <- function(x) {
  if (nrow(x) == 0) return(0 / 0)
  s <- 0
  n <- 0
  for (i in seq_len(nrow(x))) {
    for (j in seq_len(ncol(x))) {
      if (i != j) {
        s <- s + x[i, j]
        n <- n + 1
      }
    }
  }
  s / n
}

# relMeans(m, l): mean of the ties among the units of mode m in relation l.
ref_relationMeans <- function(M, nUnitsInModes) {
  dd <- ref_dims(M)
  nModes <- length(nUnitsInModes)
  res <- matrix(0, nModes, dd$R)
  first <- 0L
  for (m in seq_len(nModes)) {
    n_m <- nUnitsInModes[m]
    last <- if (is.na(n_m)) NA else first + n_m - 1L
    for (l in seq_len(dd$R)) {
      if (is.na(last) || last < first || last >= dd$N) {
        stop("Cube::subcube(): indices out of bounds or incorrectly used", call. = FALSE)
      }
      idx <- (first + 1L):(last + 1L)
      res[m, l] <- ref_meanMatrix(matrix(M[idx, idx, l], length(idx), length(idx)))
    }
    first <- if (is.na(n_m)) NA else first + n_m
  }
  res
}

# One bound rule applied to one mean.
ref_bound <- function(v, lo, up, border) {
  if (border == "inside") {
    if (isTRUE(v < lo)) return(lo)
    if (isTRUE(v > up)) return(up)
    return(v)
  }
  if (border == "outside") {
    if (isTRUE(lo < v) && isTRUE(v < up)) {
      nearness <- abs(lo - v) - abs(up - v)
      # Both bounds infinite: neither binds.
      if (is.nan(nearness)) return(v)
      if (nearness < 0) return(lo)
      return(up)
    }
    return(v)
  }
  v
}

# The mode (from 0) of the first unit, by position, whose group is g; NA
# when no unit within the modes is in g.
ref_groupMode <- function(g, clu, N, modeCounts) {
  first <- 0
  for (m in seq_along(modeCounts)) {
    if (is.na(modeCounts[m])) return(NA_integer_)
    last <- first + modeCounts[m]
    i <- first
    while (i < last && i < N && i < length(clu)) {
      if (!is.na(clu[i + 1L]) && clu[i + 1L] == g) return(m - 1L)
      i <- i + 1
    }
    first <- last
  }
  NA_integer_
}

# Block means of a partition. Returns list(IM, diag) where diag is the
# K x R matrix of diagonal means under "seperate" and NULL otherwise.
# `bounds` holds matLower, matUpper, sepLower, sepUpper (used unless border
# is "none").
ref_blockMeans <- function(M, clu, K, relMeans, modeCounts, diagonal, border, bounds) {
  dd <- ref_dims(M)
  N <- dd$N
  R <- dd$R
  sep <- diagonal == "seperate"
  sums <- array(0, c(K, K, R))
  counts <- array(0, c(K, K, R))
  if (sep) {
    dsums <- matrix(0, K, R)
    dcounts <- matrix(0, K, R)
  }
  for (l in seq_len(R)) {
    for (i in seq_len(N)) {
      for (j in seq_len(N)) {
        if (i == j && diagonal == "ignore") next
        g <- clu[i] + 1L
        if (i == j && sep) {
          dsums[g, l] <- dsums[g, l] + M[i, i, l]
          dcounts[g, l] <- dcounts[g, l] + 1
        } else {
          h <- clu[j] + 1L
          sums[g, h, l] <- sums[g, h, l] + M[i, j, l]
          counts[g, h, l] <- counts[g, h, l] + 1
        }
      }
    }
  }

  IM <- array(0, c(K, K, R))
  newDiag <- if (sep) matrix(0, K, R) else NULL
  nModes <- length(modeCounts)
  for (l in seq_len(R)) {
    mode <- 0L
    counted <- 0L
    for (g in seq_len(K)) {
      if (sep) newDiag[g, l] <- dsums[g, l] / dcounts[g, l]
      if (mode >= nModes) ref_indexError(mode, nModes)
      if (counted < modeCounts[mode + 1L]) {
        counted <- counted + 1L
      } else {
        mode <- mode + 1L
        counted <- 1L
      }
      for (h in seq_len(K)) {
        if (h == g && counts[g, g, l] == 0 && diagonal != "same") {
          # The mode of the group's first unit; for a group without units,
          # the walk's mode, refused when it lies past the last mode.
          owner <- ref_groupMode(g - 1L, clu, N, modeCounts)
          if (is.na(owner)) {
            if (mode >= nModes) ref_indexError(mode, nModes)
            owner <- mode
          }
          IM[g, g, l] <- relMeans[owner + 1L, l]
        } else {
          IM[g, h, l] <- sums[g, h, l] / counts[g, h, l]
        }
      }
    }
  }

  if (border != "none") {
    for (l in seq_len(R)) {
      for (g in seq_len(K)) {
        if (sep) {
          newDiag[g, l] <- ref_bound(dsums[g, l] / dcounts[g, l],
                                     bounds$sepLower[g, l], bounds$sepUpper[g, l], border)
        }
        for (h in seq_len(K)) {
          IM[g, h, l] <- ref_bound(IM[g, h, l], bounds$matLower[g, h, l],
                                   bounds$matUpper[g, h, l], border)
        }
      }
    }
  }
  list(IM = IM, diag = newDiag)
}

# Weighted sum of squared deviations; loops row unit, column unit, relation.
ref_criterion <- function(M, clu, W, IM, diagMeans, diagonal) {
  dd <- ref_dims(M)
  s <- 0
  for (i in seq_len(dd$N)) {
    for (j in seq_len(dd$N)) {
      for (l in seq_len(dd$R)) {
        if (i == j && diagonal == "ignore") next
        if (i == j && diagonal == "seperate") {
          mu <- diagMeans[clu[i] + 1L, l]
        } else {
          mu <- IM[clu[i] + 1L, clu[j] + 1L, l]
        }
        d <- M[i, j, l] - mu
        s <- s + (d * d) * W[i, j, l]
      }
    }
  }
  s
}

# Position (0-based) of the first boundary above value; the sum of the
# boundaries when there is none.
ref_belongsTo <- function(value, bounds) {
  for (j in seq_along(bounds)) {
    if (value < bounds[j]) return(j - 1L)
  }
  s <- 0L
  for (b in bounds) s <- s + b
  s
}

# Cost of unit i (1-based here) in group g (0-based): its row and column of
# the criterion with the block means fixed; j ascending, then relations,
# outgoing tie before incoming tie.
ref_unitCost <- function(M, clu, W, IM, diagMeans, diagonal, i, g) {
  dd <- ref_dims(M)
  gi <- g + 1L
  s <- 0
  for (j in seq_along(clu)) {
    cj <- clu[j] + 1L
    for (l in seq_len(dd$R)) {
      if (j != i) {
        d <- M[i, j, l] - IM[gi, cj, l]
        s <- s + W[i, j, l] * (d * d)
        d <- M[j, i, l] - IM[cj, gi, l]
        s <- s + W[j, i, l] * (d * d)
      } else if (diagonal == "same") {
        d <- M[i, i, l] - IM[gi, gi, l]
        s <- s + W[i, i, l] * (d * d)
      } else if (diagonal == "seperate") {
        d <- M[i, i, l] - diagMeans[gi, l]
        s <- s + W[i, i, l] * (d * d)
      }
    }
  }
  s
}

# One reassignment sweep followed by the repair of empty groups; returns the
# new partition.
ref_sweep <- function(M, clu, W, IM, nClustersInModes, nUnitsInModes, diagMeans, diagonal) {
  groupEnd <- cumsum(nClustersInModes)          # d(1), ..., d(nModes)
  K <- 0L
  for (k in nClustersInModes) K <- K + k
  N <- length(clu)
  unitCost <- numeric(N)
  size <- integer(K)

  for (i in seq_len(N)) {
    m <- ref_belongsTo(clu[i], groupEnd)
    if (m >= length(groupEnd)) ref_indexError(m, length(groupEnd))
    from <- if (m == 0L) 0L else groupEnd[m]
    to <- groupEnd[m + 1L] - 1L
    best <- ref_largest
    choice <- clu[i]            # kept when no candidate cost is usable
    g <- from
    while (g <= to) {
      cost <- ref_unitCost(M, clu, W, IM, diagMeans, diagonal, i, g)
      if (isTRUE(cost < best)) {
        best <- cost
        choice <- g
      }
      g <- g + 1L
    }
    clu[i] <- choice
    unitCost[i] <- best
    size[choice + 1L] <- size[choice + 1L] + 1L
  }

  unitEnd <- cumsum(nUnitsInModes)
  for (m in seq_along(nUnitsInModes)) {
    firstUnit <- if (m == 1L) 1L else unitEnd[m - 1L] + 1L
    lastUnit <- unitEnd[m]
    firstGroup <- if (m == 1L) 0L else groupEnd[m - 1L]
    endGroup <- groupEnd[m]
    if (endGroup <= firstGroup) next
    for (g in firstGroup:(endGroup - 1L)) {
      triedAlone <- logical(N)
      while (size[g + 1L] == 0L) {
        u <- NA_integer_
        for (v in seq_len(N)) {
          if (v < firstUnit || v > lastUnit || triedAlone[v]) next
          if (is.na(u) || unitCost[v] > unitCost[u]) u <- v
        }
        if (is.na(u)) {
          stop(sprintf(paste0(
            "Cannot fill empty group %d of mode %d (both counted from 0): no unit of ",
            "the mode can leave its group without emptying it; a mode needs at least ",
            "as many units as groups"), g, m - 1L), call. = FALSE)
        }
        cu <- clu[u] + 1L
        if (size[cu] > 1L) {
          size[cu] <- size[cu] - 1L
          size[g + 1L] <- size[g + 1L] + 1L
          clu[u] <- g
          unitCost[u] <- 0
        } else {
          unitCost[u] <- -1
          triedAlone[u] <- TRUE
        }
      }
    }
  }
  clu
}

ref_noBounds <- list(matLower = NULL, matUpper = NULL, sepLower = NULL, sepUpper = NULL)

ref_options <- function(diagonal, borderType) {
  diagonal <- tolower(diagonal)
  borderType <- tolower(borderType)
  if (!diagonal %in% c("same", "ignore", "seperate")) {
    stop("Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n", call. = FALSE)
  }
  if (!borderType %in% c("none", "inside", "outside")) {
    stop("Unknown border type\nOptions are: [ none, inside, outside ]\n", call. = FALSE)
  }
  list(diagonal = diagonal, border = borderType)
}

ref_asDouble <- function(x) {
  if (is.null(x)) return(NULL)
  d <- dim(x)
  x <- as.double(x)
  dim(x) <- d
  x
}

ref_bounds <- function(border, diagonal, matLower, matUpper, sepLower, sepUpper) {
  if (border == "none") return(ref_noBounds)
  b <- list(matLower = ref_asDouble(matLower), matUpper = ref_asDouble(matUpper),
            sepLower = NULL, sepUpper = NULL)
  if (diagonal == "seperate") {   # the matrix bounds are read only then
    b$sepLower <- ref_asDouble(sepLower)
    b$sepUpper <- ref_asDouble(sepUpper)
  }
  b
}

# Options, bounds, relation means and block means of a given partition, as
# both evaluation routines compute them.
ref_partitionMeans <- function(M, clu, nClusters, nUnitsInModes, diagonal, borderType,
                               bordersMatLower, bordersMatUpper, bordersSeperateLower,
                               bordersSeperateUpper) {
  o <- ref_options(diagonal, borderType)
  b <- ref_bounds(o$border, o$diagonal, bordersMatLower, bordersMatUpper,
                  bordersSeperateLower, bordersSeperateUpper)
  M <- ref_asDouble(M)
  clu <- as.integer(clu)
  nUnitsInModes <- as.integer(nUnitsInModes)
  rel <- ref_relationMeans(M, nUnitsInModes)
  bm <- ref_blockMeans(M, clu, as.integer(nClusters), rel, nUnitsInModes,
                       o$diagonal, o$border, b)
  list(M = M, clu = clu, diagonal = o$diagonal, IM = bm$IM, diag = bm$diag)
}

ref_meanByBlocks <- function(M, clu, nClusters, nUnitsInModes, diagonal = "same",
                             borderType = "none", bordersMatLower = NULL,
                             bordersMatUpper = NULL, bordersSeperateLower = NULL,
                             bordersSeperateUpper = NULL) {
  p <- ref_partitionMeans(M, clu, nClusters, nUnitsInModes, diagonal, borderType,
                          bordersMatLower, bordersMatUpper, bordersSeperateLower,
                          bordersSeperateUpper)
  if (!is.null(p$diag) && length(p$diag) > 0) {
    list(meansByBlocs = p$IM, meansByCluDiag = p$diag)
  } else {
    list(meansByBlocs = p$IM)
  }
}

ref_critFunction <- function(M, clu, weights, nClusters, nUnitsInModes, diagonal = "same",
                             borderType = "none", bordersMatLower = NULL,
                             bordersMatUpper = NULL, bordersSeperateLower = NULL,
                             bordersSeperateUpper = NULL) {
  p <- ref_partitionMeans(M, clu, nClusters, nUnitsInModes, diagonal, borderType,
                          bordersMatLower, bordersMatUpper, bordersSeperateLower,
                          bordersSeperateUpper)
  ref_criterion(p$M, p$clu, ref_asDouble(weights), p$IM, p$diag, p$diagonal)
}

ref_tarvex <- function(M, clu, weights, nUnitsInModes, nClustersInModes,
                       diagonal = "same", borderType = "none",
                       bordersMatLower = NULL, bordersMatUpper = NULL,
                       bordersSeperateLower = NULL, bordersSeperateUpper = NULL) {
  o <- ref_options(diagonal, borderType)
  K <- 0L
  for (k in nClustersInModes) K <- K + k
  b <- ref_bounds(o$border, o$diagonal, bordersMatLower, bordersMatUpper,
                  bordersSeperateLower, bordersSeperateUpper)
  M <- ref_asDouble(M)
  W <- ref_asDouble(weights)
  nUnitsInModes <- as.integer(nUnitsInModes)
  nClustersInModes <- as.integer(nClustersInModes)
  rel <- ref_relationMeans(M, nUnitsInModes)
  means <- function(part) {
    ref_blockMeans(M, part, K, rel, nUnitsInModes, o$diagonal, o$border, b)
  }
  sweep <- function(part, bm) {
    ref_sweep(M, part, W, bm$IM, nClustersInModes, nUnitsInModes, bm$diag, o$diagonal)
  }

  bm <- means(clu)
  work <- clu
  work <- sweep(work, bm)
  bestClu <- integer(0)
  bm <- means(work)
  current <- ref_criterion(M, work, W, bm$IM, bm$diag, o$diagonal)
  best <- ref_largest
  while (isTRUE(best > current)) {
    bestClu <- work
    work <- sweep(work, bm)
    bm <- means(work)
    best <- current
    current <- ref_criterion(M, work, W, bm$IM, bm$diag, o$diagonal)
  }
  list(bestCf = best, bestClu = bestClu, IM = bm$IM)
}

# The cells of each block of a partition, written out literally for the
# plain-R likelihoods of the tests: a matrix (row, column) per block (row
# group x column group), self-ties left out unless diagonal = "same", and
# under "seperate" one more block per group holding its self-ties.
literalBlockCells <- function(rg, cg, twoMode, diagonal) {
  blocks <- list()
  for (a in seq_len(max(rg))) for (b in seq_len(max(cg))) {
    cells <- as.matrix(expand.grid(which(rg == a), which(cg == b)))
    if (!twoMode && diagonal != "same") cells <- cells[cells[, 1] != cells[, 2], , drop = FALSE]
    blocks <- c(blocks, list(cells))
  }
  if (!twoMode && diagonal == "seperate") {
    for (a in seq_len(max(rg))) blocks <- c(blocks, list(cbind(which(rg == a), which(rg == a))))
  }
  blocks
}
