#' Tidy summaries of a blockmodel
#'
#' Methods for the generics `tidy()`, `glance()` and `augment()` of package
#' \pkg{generics} (the ones \pkg{broom} uses), so that a fit can be put into
#' a data frame without further work. Vellorin re-exports the three
#' generics: broom is not needed.
#'
#' * `tidy()`: one row per unit, with its `mode` and its `group` (numbered
#'   from 1 within the mode).
#' * `glance()`: one row for the fit: its `criterion`; `explained`, the share
#'   of the criterion of one group per mode that the partition removes
#'   (`1 - criterion / criterion of one group`, like `betweenss / totss` of
#'   [stats::kmeans()]); `nstart`, the number of starts, and `reached`, how
#'   many reached the best criterion (0 and `NA` for a given partition); the
#'   number of `units`, `relations`, `groups` and of `missing` cells left
#'   out.
#' * `augment()`: one row per cell of the network (row unit, column unit,
#'   relation), with its `value`, its `weight`, the groups of its row and its
#'   column unit, `.fitted`, its block mean as [fitted.vellorin()] has it, and
#'   `.resid`, the value minus the block mean.
#'
#' @param x A `"vellorin"` object.
#' @param ... Not used.
#' @return A data frame.
#' @examples
#' fit <- fitBlockmodel(vellorinNetwork("baker"), k = 2, nstart = 10, seed = 1)
#' tidy(fit)
#' glance(fit)
#' head(augment(fit))
#' @name vellorin-tidy
NULL

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

#' @rdname vellorin-tidy
#' @export
tidy.vellorin <- function(x, ...) {
  p <- if (is.list(x$partition)) x$partition else stats::setNames(list(x$partition), names(x$sizes))
  data.frame(unit = unlist(lapply(p, names), use.names = FALSE),
             mode = rep(names(p), lengths(p)),
             group = unlist(p, use.names = FALSE),
             stringsAsFactors = FALSE)
}

#' @rdname vellorin-tidy
#' @export
glance.vellorin <- function(x, ...) {
  d <- networkDims(x)
  data.frame(criterion = x$criterion,
             explained = explainedShare(x),
             nstart = x$nstart,
             reached = if (x$nstart > 0L) x$reached %||% sum(x$criteria == x$criterion, na.rm = TRUE)
                       else NA_integer_,
             units = if (x$twoMode) d[1] + d[2] else d[1],
             relations = d[3],
             groups = sum(x$k),
             missing = x$nMissing %||% 0L)
}

#' @rdname vellorin-tidy
#' @export
augment.vellorin <- function(x, ...) {
  A <- x$network
  d <- dim(A)
  dn <- dimnames(A)
  g <- rowColGroups(x)
  idx <- arrayInd(seq_along(A), d)
  fit <- fittedArray(x)
  data.frame(row = dn[[1]][idx[, 1]], column = dn[[2]][idx[, 2]], relation = dn[[3]][idx[, 3]],
             value = as.vector(A), weight = as.vector(x$weights),
             rowGroup = unname(g$rows)[idx[, 1]], columnGroup = unname(g$cols)[idx[, 2]],
             .fitted = as.vector(fit), .resid = as.vector(A - fit),
             stringsAsFactors = FALSE)
}
