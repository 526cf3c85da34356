#' Print, summarise and take apart a blockmodel
#'
#' `print()` shows the group sizes, the criterion, the block means and the
#' partition, like [stats::kmeans()] does for its fits. `summary()` gives the
#' group sizes per mode, the criterion with how many starts reached it, and
#' the block means of each relation. `partition()`, `criterion()` and
#' `blockMeans()` return those parts of a fit; `coef()` is `blockMeans()`
#' under its usual name (the block means are the parameters of the model).
#'
#' @param x,object A `"vellorin"` object from [fitBlockmodel()] or
#'   [evaluatePartition()].
#' @param digits Significant digits for block means.
#' @param maxUnits The most units of each mode whose groups `print()` lists;
#'   a larger partition is shown by its first `maxUnits` units and the
#'   number left out (`partition()` gives it all).
#' @param ... Not used.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `"summary.vellorin"`; `partition()` the partition (a named vector of groups
#'   numbered from 1, or a list with one per mode); `criterion()` one number;
#'   `blockMeans()` and `coef()` the block means array (groups x groups x
#'   relations).
#' @examples
#' fit <- fitBlockmodel(vellorinNetwork("notes_borrowing"), k = 3, nstart = 10, seed = 2)
#' print(fit)
#' summary(fit)
#' criterion(fit)
#' blockMeans(fit)[, , 1]
#' table(partition(fit))
#' @name vellorin-methods
NULL

# One wording for every layout: one-mode, two-mode (rows and columns are
# different units) and multi-mode (one square network of several modes).
# Rows, columns and relations of a fit's network, as its engine keeps it.
networkDims <- function(x) engineOf(x)$dims(x)

describeNetwork <- function(x) {
  d <- networkDims(x)
  rel <- if (d[3] == 1L) "1 relation" else paste(d[3], "relations")
  if (x$twoMode) paste0("two-mode network of ", d[1], " x ", d[2], " units (rows x columns), ", rel)
  else if (length(x$sizes) > 1L) paste0(if (isTRUE(x$undirected)) "undirected ", "multi-mode network of ", d[1], " units in ", length(x$sizes),
                                        " modes, ", rel, describeDirection(x))
  else paste0(if (isTRUE(x$undirected)) "undirected ", "one-mode network of ", d[1], " units, ", rel, describeDirection(x))
}

# How the ties were read, beside "undirected" (every relation, its weights
# and its missing cells symmetric): a directed network says whether its ties
# are asymmetric or only its weights or missing cells are.
describeDirection <- function(x) {
  if (x$twoMode || isTRUE(x$undirected) || is.null(x$network)) return("")
  if (engineOf(x)$tiesSymmetric(x)) ", directed (symmetric ties, asymmetric weights or missing cells)"
  else ", directed (asymmetric ties)"
}

# Whether every relation of a one-mode network array equals its transpose,
# NA cells matching NA cells, compared a block of columns at a time.
denseTiesSymmetric <- function(network) {
  d <- dim(network)
  step <- max(1L, floor(2^20 / d[1]))
  for (l in seq_len(d[3])) {
    for (from in seq(1L, d[2], by = step)) {
      j <- from:min(d[2], from + step - 1L)
      if (!identical(matrix(network[, j, l], d[1]), t(matrix(network[j, , l], length(j))))) return(FALSE)
    }
  }
  TRUE
}

# The same for a list of sparse matrices, one per relation.
sparseTiesSymmetric <- function(network) {
  all(vapply(network, function(m) {
    m <- asGeneralSparse(m)
    t <- Matrix::t(m)
    identical(m@p, t@p) && identical(m@i, t@i) && identical(m@x, t@x)
  }, NA))
}

withArticle <- function(about) paste(if (startsWith(about, "undirected")) "an" else "a", about)

# The options as the user wrote them ("separate" stays "separate").
describeOptions <- function(x) {
  paste0(if (x$twoMode) "none (two-mode)" else x$diagonalWord %||% x$diagonal,
         if (!is.null(x$bounds)) paste0("; bounds: ", x$bounds$type %||% "inside"))
}

describeMissing <- function(x) {
  n <- x$nMissing %||% 0L
  if (n > 0L) cat("Missing cells: ", n, if (n == 1L) " cell" else " cells",
                  " left out of the fit (na.rm = TRUE)\n", sep = "")
}

#' @rdname vellorin-methods
#' @export
print.vellorin <- function(x, digits = getOption("digits") - 3L, maxUnits = 100L, ...) {
  sizes <- vapply(x$sizes, function(s) paste(s, collapse = ", "), "")
  cat("K-means blockmodel of ", withArticle(describeNetwork(x)), "\n", sep = "")
  if (length(x$sizes) == 1L) {
    cat(length(x$sizes[[1]]), " groups of sizes ", sizes, "\n", sep = "")
  } else {
    for (m in seq_along(sizes)) {
      cat("Mode ", names(x$sizes)[m], ": ", length(x$sizes[[m]]), " groups of sizes ", sizes[m],
          "\n", sep = "")
    }
  }
  cat("Diagonal: ", describeOptions(x), "\n", sep = "")
  describeMissing(x)
  cat("Engine: ", engineOf(x)$label, "\n", sep = "")
  cat("Model: ", searchedModelTitle(x), "\n", sep = "")
  cat("Criterion: ", format(x$criterion, digits = 10), sep = "")
  if (x$nstart == 0L) cat(" (given partition)")
  cat("\n")
  printExplained(x)
  if (x$nstart > 0L) cat(searchReport(x), sep = "\n")
  cat("\nBlock means:\n")
  printBlockMeans(x$blockMeans, digits)
  if (!is.null(x$diagMeans)) {
    cat("Means of the self-ties:\n")
    print(formatMeans(x$diagMeans, digits), quote = FALSE, right = TRUE)
  }
  skewNote(x)
  cat("\nPartition:\n")
  if (is.list(x$partition)) {
    for (m in names(x$partition)) { cat(m, ":\n", sep = ""); printPartition(x$partition[[m]], maxUnits) }
  } else printPartition(x$partition, maxUnits)
  cat("\nAvailable components:\n")
  print(names(x))
  invisible(x)
}

# The model a fit was searched under: for a range the model of its fits
# (its own `model` is the model of the k choice, which for real values
# scores least-squares fits).
searchedModelOf <- function(x) {
  if (inherits(x, "vellorin_krange")) return(x$fits[[which(x$krange$chosen)]]$model %||% "gaussian")
  x$model %||% "gaussian"
}

# The model a fit was searched under and its criterion.
searchedModelTitle <- function(x) {
  switch(searchedModelOf(x),
         gaussian = "gaussian (criterion: the weighted sum of squares around the block means)",
         poisson = "poisson (criterion: the Poisson deviance, each block's rate its weighted mean)",
         bernoulli = "bernoulli (criterion: the Bernoulli deviance, each block's probability its weighted mean)",
         "degree-corrected" = paste("degree-corrected (criterion: the deviance of the degree-corrected Poisson",
                                    "blockmodel, propensities the units' strengths)"))
}

# The share of the sum of squares of one group per mode that the fit explains.
printExplained <- function(x) {
  if (is.null(x$totalCriterion)) return(invisible())
  if (x$totalCriterion == 0) {
    cat("Explained: not defined (one group per mode already fits every cell: the network is ",
        "constant within each mode and relation)\n", sep = "")
    return(invisible())
  }
  cat("Explained: ", formatShare(explainedShare(x)),
      " (1 - criterion / criterion of one group per mode, ", format(x$totalCriterion, digits = 10),
      ")\n", sep = "")
  note <- engineOf(x)$shareNote(explainedShare(x))
  if (!is.null(note)) cat(strwrap(note), sep = "\n")
}

# Why a fit of a sparse network explains a small share: the cells without a
# tie, all 0, make up most of both sums of squares.
sparseShareNote <- function(share) {
  if (!any(is.finite(share) & share < 0.1)) return(NULL)
  paste("Note: on a sparse network the cells without a tie (0) make up most of both sums of squares,",
        "so the explained share stays small even where the groups are found; compare fits by their",
        "criterion or ICL, not by this share.")
}

# A share as a percentage with four significant digits, so that a small
# share does not read as 0.0 % and a share near 1 not as 100.0 %.
formatShare <- function(share) {
  if (is.na(share)) return("NA")
  paste(format(signif(100 * share, 4), scientific = FALSE), "%")
}

# At most `maxUnits` groups of a partition, with the count of those left out.
printPartition <- function(p, maxUnits) {
  if (length(p) <= maxUnits) return(print(p))
  print(utils::head(p, maxUnits))
  cat(" [ ", length(p) - maxUnits, " more units not shown; partition(x) gives them all ]\n", sep = "")
}

# A note when the tie values of a relation are strongly skewed: least
# squares then lets the few largest values decide the partition.
skewNote <- function(x) {
  sk <- tieSkewness(x)
  bad <- which(sk > 5)
  if (!length(bad)) return(invisible())
  rel <- names(sk)
  cat(paste0("Note: the tie values", if (length(sk) > 1L) paste0(" of relation ", rel[bad[1]]),
      " are strongly skewed (skewness ", format(sk[bad[1]], digits = 3), "): least squares lets the ",
      "largest values decide the groups. Consider fitting the pattern of ties as 0/1 (x != 0; for a ",
      "sparse matrix x@x[] <- 1), which often finds the groups where the values do not, or log1p() of ",
      "the values, which tames the tail less (see ?fitBlockmodel, section Heavy-tailed values)\n"))
}

# Skewness of the non-zero tie values of each relation (at most a million
# cells of each, evenly spaced); NA where it is not defined.
tieSkewness <- function(x) {
  values <- engineOf(x)$tieValues(x)
  sk <- vapply(values, function(v) {
    v <- v[!is.na(v) & v != 0]
    if (length(v) < 3L) return(NA_real_)
    s <- sqrt(mean((v - mean(v))^2))
    if (!is.finite(s) || s == 0) return(NA_real_)
    mean(((v - mean(v)) / s)^3)
  }, 0)
  stats::setNames(sk, dimnames(x$blockMeans)[[3]])
}

# How many starts reached the best criterion: ended within a relative 1e-12
# of it, the rounding of sums taken in another order (the sparse engine's
# per-start sums, for one).
reachedBest <- function(criteria, best) {
  sum(abs(criteria - best) <= 1e-12 * abs(best), na.rm = TRUE)
}

# How the search went: how many starts reached the best criterion, into how
# many distinct partitions they ended, and advice when the best was rare.
searchReport <- function(x) {
  reached <- x$reached %||% reachedBest(x$criteria, x$criterion)
  n <- x$nstart
  extra <- x$extraStarts %||% 0L
  lines <- paste0("Search: best of ", n, if (n == 1L) " start" else " starts",
                  if (extra > 0L) paste0(" (", extra, " added while at most one start in five",
                                         " reached the best)"),
                  "; ", reached,
                  " reached the best criterion",
                  if (!is.null(x$distinct)) paste0("; the starts ended in ", x$distinct,
                                                   if (x$distinct == 1L) " partition" else " distinct partitions"))
  if (!is.null(x$path)) {
    lines <- c(lines, paste0("Path: ", x$path$starts, if (x$path$starts == 1L) " start" else " starts",
                             " from the fits at neighbouring k (", paste(x$path$from, collapse = "; "), "); ",
                             if (x$path$improved) paste0("they lowered the criterion from ",
                                                          format(x$path$before, digits = 10))
                             else "they did not lower the criterion"))
  }
  if (n > 1L && reached == 1L) {
    lines <- c(lines, paste0("Only one start reached the best criterion: the search may not have ",
                             "found the best partition; try more starts (for example nstart = ",
                             max(20L, 5L * n), ")."))
  }
  lines
}

# Block means with `digits` significant digits in fixed notation (no
# 4.4e-05), NA for blocks without cells.
printBlockMeans <- function(IM, digits) {
  rel <- dimnames(IM)[[3]]
  for (l in seq_along(rel)) {
    if (length(rel) > 1L) cat("Relation ", rel[l], ":\n", sep = "")
    print(formatMeans(matrix(IM[, , l], dim(IM)[1], dimnames = dimnames(IM)[1:2]), digits),
          quote = FALSE, right = TRUE)
  }
}

formatMeans <- function(m, digits) {
  out <- m
  out[] <- format(signif(m, digits), scientific = FALSE)
  out
}

#' @rdname vellorin-methods
#' @export
summary.vellorin <- function(object, ...) {
  crit <- object$criteria
  structure(list(network = describeNetwork(object), sizes = object$sizes,
                 criterion = object$criterion, nstart = object$nstart,
                 reached = object$reached %||% reachedBest(crit, object$criterion),
                 distinct = object$distinct, explained = explainedShare(object),
                 totalCriterion = object$totalCriterion, start = object$start,
                 criteria = if (length(crit)) summary(crit) else NULL,
                 diagonal = object$diagonal, diagonalWord = object$diagonalWord,
                 bounds = object$bounds, nMissing = object$nMissing, twoMode = object$twoMode,
                 blockMeans = object$blockMeans, diagMeans = object$diagMeans,
                 call = object$call),
            class = "summary.vellorin")
}

#' @rdname vellorin-methods
#' @export
print.summary.vellorin <- function(x, digits = getOption("digits") - 3L, ...) {
  cat("Call:\n"); print(x$call)
  cat("\nK-means blockmodel of ", withArticle(x$network), "\n", sep = "")
  cat("Diagonal: ", describeOptions(x), "\n", sep = "")
  describeMissing(x)
  cat("\nGroup sizes:\n")
  for (m in names(x$sizes)) {
    if (length(x$sizes) > 1L) cat("Mode ", m, ":\n", sep = "")
    print(x$sizes[[m]])
  }
  cat("\nCriterion: ", format(x$criterion, digits = 10), "\n", sep = "")
  printExplained(x)
  if (x$nstart > 0L) {
    cat(searchReport(x), sep = "\n")
    if (!is.null(x$start)) cat("Start strategy: ", x$start, "\n", sep = "")
    cat("Criterion over the starts:\n"); print(x$criteria)
  }
  cat("\nBlock means:\n")
  printBlockMeans(x$blockMeans, digits)
  if (!is.null(x$diagMeans)) {
    cat("Means of the self-ties:\n"); print(formatMeans(x$diagMeans, digits), quote = FALSE, right = TRUE)
  }
  invisible(x)
}

#' @rdname vellorin-methods
#' @export
partition <- function(x, ...) UseMethod("partition")

#' @rdname vellorin-methods
#' @export
partition.vellorin <- function(x, ...) x$partition

#' @rdname vellorin-methods
#' @export
criterion <- function(x, ...) UseMethod("criterion")

#' @rdname vellorin-methods
#' @export
criterion.vellorin <- function(x, ...) x$criterion

#' @rdname vellorin-methods
#' @export
blockMeans <- function(x, ...) UseMethod("blockMeans")

#' @rdname vellorin-methods
#' @export
blockMeans.vellorin <- function(x, ...) x$blockMeans

# The methods that draw or fill the whole network need its dense array,
# which a sparse fit does not keep.
needDenseNetwork <- function(x, what) engineOf(x)$needDense(x, what)

#' @rdname vellorin-methods
#' @export
coef.vellorin <- function(object, ...) object$blockMeans

# Group of each row unit and each column unit of the network array.
rowColGroups <- function(x) {
  p <- x$partition
  if (x$twoMode) return(list(rows = p[[1]], cols = p[[2]]))
  if (is.list(p)) {
    # Group numbers over all modes, from 1: the rows and columns of the block means.
    g <- nativeGroups(p, x$k) + 1L
    names(g) <- unlist(lapply(p, names), use.names = FALSE)
    return(list(rows = g, cols = g))
  }
  list(rows = p, cols = p)
}

#' The fitted blockmodel and its residuals
#'
#' `fitted()` replaces every tie of the network by the mean of its block: the
#' model that the criterion measures the network against. `residuals()` is
#' the network minus that model.
#'
#' @param object A `"vellorin"` object.
#' @param type For `residuals()`: `"response"`, the only type (the values
#'   minus their block means).
#' @param ... Not used.
#' @return For a fit of the dense engine, a matrix shaped like the network
#'   (rows x columns, also when there is one row or one column) for one
#'   relation, otherwise an array rows x columns x relations, with the
#'   network's dimnames. Self-ties hold the mean of their block under
#'   `diagonal = "same"`, the mean of the group's self-ties under
#'   `"seperate"`, and `NA` under `"ignore"` (they are not modelled). Cells
#'   left out as missing (`na.rm = TRUE`) get their block mean in `fitted()`
#'   (`NA` when their block has no observed cell) and `NA` in `residuals()`.
#'
#'   A fit of the sparse engine keeps only the ties, so both give the tied
#'   cells: a sparse matrix of package \pkg{Matrix} per relation (one matrix,
#'   or a list named by relation) with the fitted value or the residual at
#'   every stored tie. A cell without a tie is not stored: its value is 0,
#'   its fitted value the mean of its block (`blockMeans(object)` at the
#'   groups of its row and column unit) and its residual minus that mean.
#'   `augment(object, type = "cells")` gives the tied cells as a table.
#' @examples
#' fit <- fitBlockmodel(vellorinNetwork("baker"), k = 2, nstart = 10, seed = 1)
#' round(fitted(fit)[1:5, 1:5], 2)
#' round(residuals(fit)[1:5, 1:5], 2)
#' @export
fitted.vellorin <- function(object, ...) engineOf(object)$fitted(object)

#' @rdname fitted.vellorin
#' @export
residuals.vellorin <- function(object, type = "response", ...) {
  if (!identical(type, "response")) {
    stop("'type' must be \"response\": residuals() gives the values minus their block means; ",
         "other types (such as \"pearson\") are not defined for a least-squares blockmodel; scale ",
         "them yourself, for example by sqrt(criterion(x) / nobs(x))", call. = FALSE)
  }
  engineOf(object)$residuals(object)
}

# One relation: the rows x columns matrix, whatever its extents.
dropRelations <- function(a) {
  d <- dim(a)
  if (d[3] > 1L) return(a)
  matrix(a, d[1], d[2], dimnames = dimnames(a)[1:2])
}
