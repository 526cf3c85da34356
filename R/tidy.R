#' Tidy summaries of a blockmodel
#'
#' Methods for the generics `tidy()`, `glance()` and `augment()` of package
#' \pkg{generics} (the ones \pkg{broom} uses), with the meanings they have
#' for a [stats::kmeans()] fit: `tidy()` one row per component of the model
#' (a block, or a group), `augment()` one row per observation (a unit, or a
#' cell), `glance()` one row for the fit. Vellorin re-exports the three
#' generics: broom is not needed. `as.data.frame()` gives the partition as a
#' table, one row per unit.
#'
#' * `tidy(x)` (`type = "blocks"`): one row per block and relation: the row
#'   and column group (`rowGroup`, `columnGroup`, labelled as in
#'   [blockMeans()]), the `relation`, the sizes of the two groups (`rows`,
#'   `columns`), the number of `cells` the block's mean is taken over, its
#'   `mean` (`NA` for a block without cells) and `withinss`, the block's
#'   share of the criterion (the weighted sum of squared deviations of its
#'   cells from its mean; `NA` for a fit of the sparse engine, which keeps
#'   no dense network). `type = "groups"`: one row per group: its `mode`,
#'   `group` (numbered from 1 within the mode) and `size`.
#' * `glance()`: one row for the fit: its `criterion`; `explained`, the share
#'   of the criterion of one group per mode that the partition removes
#'   (`1 - criterion / criterion of one group`, like `betweenss / totss` of
#'   [stats::kmeans()]; `NA` for a network that one group already fits
#'   exactly); `k` (the groups per mode, as text such as `"2,3"` for several
#'   modes), `ICL` (for a fit over a range of k, the ICL of the chosen
#'   setting, otherwise `NA`), `logLik`, `AIC`, `BIC` and `nobs` as
#'   [logLik.vellorin()] gives them; `nstart`, the number of starts, and
#'   `reached`, how many reached the best criterion (0 and `NA` for a given
#'   partition); the number of `units`, `relations`, `groups` and of
#'   `missing` cells left out.
#' * `augment(x)` (`type = "units"`): one row per unit with its `unit`
#'   name, `mode` and `.group`; with `data` (a data frame with one row per
#'   unit) those columns are added to `data`, matched to its rows by unit
#'   name when its row names or one of its text columns name the units
#'   (each once), otherwise in the order of the units.
#'   `type = "cells"`: one row per cell of the network (row unit, column
#'   unit, relation), with its `value`, its `weight`, the groups of its row
#'   and its column unit, `.fitted`, its block mean as [fitted.vellorin()]
#'   has it, and `.resid`, the value minus the block mean. For a fit of the
#'   sparse engine the rows are the tied cells only (no `weight` column):
#'   every cell without a tie has value 0 and its block mean as fitted value.
#'
#' @param x A `"vellorin"` object.
#' @param type What the rows are: for `tidy()` `"blocks"` or `"groups"`,
#'   for `augment()` `"units"` or `"cells"`.
#' @param data For `augment(type = "units")`: `NULL`, or a data frame with
#'   one row per unit (all modes) to which the columns are added: by unit
#'   name when its row names or a text column hold the names, else in the
#'   order of the units.
#' @param row.names,optional Not used (the arguments of
#'   [base::as.data.frame()]).
#' @param ... Not used.
#' @return A data frame.
#' @examples
#' fit <- fitBlockmodel(vellorinNetwork("baker"), k = 2, nstart = 10, seed = 1)
#' tidy(fit)
#' tidy(fit, type = "groups")
#' glance(fit)
#' head(augment(fit))
#' head(augment(fit, type = "cells"))
#' head(as.data.frame(fit))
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
tidy.vellorin <- function(x, type = c("blocks", "groups"), ...) {
  type <- match.arg(type)
  if (type == "groups") {
    return(data.frame(mode = rep(names(x$sizes), lengths(x$sizes)),
                      group = unlist(lapply(x$sizes, seq_along), use.names = FALSE),
                      size = unlist(x$sizes, use.names = FALSE), stringsAsFactors = FALSE))
  }
  IM <- x$blockMeans
  d <- dim(IM)
  dn <- dimnames(IM)
  g <- rowColGroups(x)
  idx <- arrayInd(seq_along(IM), d)
  label <- function(v) if (all(grepl("^[0-9]+$", v))) as.integer(v) else v
  data.frame(rowGroup = label(dn[[1]])[idx[, 1]], columnGroup = label(dn[[2]])[idx[, 2]],
             relation = dn[[3]][idx[, 3]],
             rows = tabulate(g$rows, d[1])[idx[, 1]], columns = tabulate(g$cols, d[2])[idx[, 2]],
             cells = as.vector(x$blockCells %||% NA_real_), mean = as.vector(IM),
             withinss = as.vector(blockWithinSS(x)), stringsAsFactors = FALSE)
}

# Each block's weighted sum of squared deviations from its mean (row
# groups x column groups x relations); NA for a sparse fit.
blockWithinSS <- function(x) engineOf(x)$withinSS(x)

denseBlockWithinSS <- function(x) {
  IM <- x$blockMeans
  g <- rowColGroups(x)
  dev <- (x$network - denseFittedCells(x))^2 * x$weights
  vapply(seq_len(dim(IM)[3]), function(l) {
    m <- matrix(dev[, , l], dim(dev)[1], dim(dev)[2])  # one row or column stays a matrix
    m[is.na(m)] <- 0
    s <- t(rowsum(t(rowsum(m, g$rows, reorder = TRUE)), g$cols, reorder = TRUE))
    out <- matrix(0, dim(IM)[1], dim(IM)[2])
    out[sort(unique(g$rows)), sort(unique(g$cols))] <- s
    out
  }, matrix(0, dim(IM)[1], dim(IM)[2]))
}

#' @rdname vellorin-tidy
#' @export
glance.vellorin <- function(x, ...) {
  d <- networkDims(x)
  # logLik() is the one-variance Gaussian likelihood of a least-squares fit;
  # a fit searched under another model has none yet (NA).
  ll <- if (searchedModelOf(x) == "gaussian") logLik(x)
  data.frame(criterion = x$criterion,
             explained = explainedShare(x),
             k = if (length(x$k) == 1L) unname(x$k) else paste(x$k, collapse = ","),
             ICL = if (is.null(x$krange)) NA_real_ else x$krange$ICL[x$krange$chosen][1],
             logLik = if (is.null(ll)) NA_real_ else as.numeric(ll),
             AIC = if (is.null(ll)) NA_real_ else stats::AIC(ll),
             BIC = if (is.null(ll)) NA_real_ else stats::BIC(ll),
             nobs = if (is.null(ll)) nobs(x) else attr(ll, "nobs"),
             nstart = x$nstart,
             reached = if (x$nstart > 0L) x$reached %||% reachedBest(x$criteria, x$criterion)
                       else NA_integer_,
             units = if (x$twoMode) d[1] + d[2] else d[1],
             relations = d[3],
             groups = sum(x$k),
             missing = x$nMissing %||% 0L,
             stringsAsFactors = FALSE)
}

#' @rdname vellorin-tidy
#' @export
augment.vellorin <- function(x, data = NULL, type = c("units", "cells"), ...) {
  type <- match.arg(type)
  if (type == "cells") return(engineOf(x)$cells(x))
  units <- unitTable(x)
  names(units)[3] <- ".group"
  if (is.null(data)) return(units)
  if (!is.data.frame(data) || nrow(data) != nrow(units)) {
    stop("'data' must be a data frame with one row per unit (", nrow(units), " units)", call. = FALSE)
  }
  cbind(data, units[dataOrder(data, units$unit), setdiff(names(units), names(data)), drop = FALSE])
}

# The units in the order of the rows of 'data': matched by name when its row
# names or one of its text columns name the units, each once; otherwise by
# position. Names that match only some units are refused.
dataOrder <- function(data, units) {
  if (anyDuplicated(units)) return(seq_along(units))
  keys <- Filter(Negate(is.null), c(
    list(row.names = if (!is.integer(attr(data, "row.names"))) rownames(data)),
    lapply(Filter(function(v) is.character(v) || is.factor(v), data), as.character)))
  for (key in names(keys)) {
    at <- match(keys[[key]], units)
    if (!anyNA(at) && !anyDuplicated(at)) return(at)
    if (sum(!is.na(at)) >= length(units) / 2) {
      stop("the ", if (key == "row.names") "row names" else paste0("column '", key, "'"), " of 'data' ",
           "name", if (key == "row.names") "" else "s", " the units, but not each unit once (",
           if (anyNA(at)) paste0("no unit named ", showNames(keys[[key]][is.na(at)]))
           else paste0("'", keys[[key]][anyDuplicated(at)], "' twice"),
           "); give one row per unit of the fit, named as in partition(x)", call. = FALSE)
    }
  }
  seq_along(units)
}

#' @rdname vellorin-tidy
#' @export
as.data.frame.vellorin <- function(x, row.names = NULL, optional = FALSE, ...) unitTable(x)

# The partition as a table: unit, mode, group.
unitTable <- function(x) {
  p <- if (is.list(x$partition)) x$partition else stats::setNames(list(x$partition), names(x$sizes))
  data.frame(unit = unlist(lapply(p, names), use.names = FALSE),
             mode = rep(names(p), lengths(p)),
             group = unlist(p, use.names = FALSE),
             stringsAsFactors = FALSE)
}
