# The fitted cells of a fit, one function per engine: the dense engine has
# every cell of the network; the sparse engine keeps the ties only, so its
# fitted cells are the tied cells (a cell without a tie is 0, its fitted
# value the mean of its block, its residual minus that mean).

# The block mean of every cell, rows x columns x relations: NA for the
# self-ties under "ignore" (not modelled), the group's self-tie mean under
# "seperate".
denseFittedCells <- function(x) {
  g <- rowColGroups(x)
  d <- dim(x$network)
  IM <- x$blockMeans
  out <- array(NA_real_, d, dimnames = dimnames(x$network))
  for (l in seq_len(d[3])) {
    out[, , l] <- IM[g$rows, g$cols, l]
    if (!x$twoMode) {
      ii <- cbind(seq_len(d[1]), seq_len(d[1]), l)
      if (x$diagonal == "ignore") out[ii] <- NA_real_
      if (x$diagonal == "seperate") out[ii] <- x$diagMeans[g$rows, l]
    }
  }
  out
}

# The tied cells of a sparse fit: one row per stored tie with its row and
# column unit (positions and names), relation, value, the groups of its
# units and its block mean (NA for self-ties under "ignore", the self-tie
# mean under "seperate").
sparseTiedCells <- function(x) {
  g <- rowColGroups(x)
  rel <- x$network
  parts <- lapply(seq_along(rel), function(l) {
    m <- rel[[l]]
    i <- m@i + 1L
    j <- rep.int(seq_len(ncol(m)), diff(m@p))
    rg <- unname(g$rows)[i]; cg <- unname(g$cols)[j]
    fit <- x$blockMeans[cbind(rg, cg, rep.int(l, length(rg)))]
    if (!x$twoMode) {
      self <- i == j
      if (x$diagonal == "ignore") fit[self] <- NA_real_
      if (x$diagonal == "seperate") fit[self] <- x$diagMeans[cbind(rg[self], rep.int(l, sum(self)))]
    }
    # rep(): a relation without ties gives no rows.
    data.frame(i = i, j = j, relation = rep(names(rel)[l] %||% as.character(l), length(i)), value = m@x,
               rowGroup = rg, columnGroup = cg, .fitted = fit, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, parts)
  dn <- dimnames(rel[[1]])
  out$row <- (dn[[1]] %||% as.character(seq_len(nrow(rel[[1]]))))[out$i]
  out$column <- (dn[[2]] %||% as.character(seq_len(ncol(rel[[1]]))))[out$j]
  out$.resid <- out$value - out$.fitted
  out
}

# The tied cells of a sparse fit as sparse matrices shaped like its
# relations, holding `what` (".fitted" or ".resid") at the ties; one matrix
# for one relation, otherwise a list named by relation.
sparseCellMatrices <- function(x, what) {
  cells <- sparseTiedCells(x)
  rel <- x$network
  out <- lapply(seq_along(rel), function(l) {
    at <- cells$relation == (names(rel)[l] %||% as.character(l))
    Matrix::sparseMatrix(i = cells$i[at], j = cells$j[at], x = cells[[what]][at],
                         dims = dim(rel[[l]]), dimnames = dimnames(rel[[l]]))
  })
  if (length(out) == 1L) out[[1]] else stats::setNames(out, names(rel))
}

# The cells table of augment(x, type = "cells") of a sparse fit: the tied
# cells.
sparseCellTable <- function(x) {
  sparseTiedCells(x)[c("row", "column", "relation", "value", "rowGroup", "columnGroup", ".fitted", ".resid")]
}

# The cells table of a dense fit: every cell.
denseCellTable <- function(x) {
  A <- x$network
  d <- dim(A)
  dn <- dimnames(A)
  g <- rowColGroups(x)
  idx <- arrayInd(seq_along(A), d)
  fit <- denseFittedCells(x)
  data.frame(row = dn[[1]][idx[, 1]], column = dn[[2]][idx[, 2]], relation = dn[[3]][idx[, 3]],
             value = as.vector(A), weight = as.vector(x$weights),
             rowGroup = unname(g$rows)[idx[, 1]], columnGroup = unname(g$cols)[idx[, 2]],
             .fitted = as.vector(fit), .resid = as.vector(A - fit),
             stringsAsFactors = FALSE)
}
