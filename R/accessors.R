#' Model accessors: likelihood, deviance, observations, prediction
#'
#' The criterion of a fit is the residual sum of squares of a Gaussian block
#' model: every cell that enters the fit (positive weight, off the diagonal
#' unless `diagonal = "same"`, not missing) is its block's mean plus normal
#' noise with one variance for all cells. These methods give that model in
#' the terms of [stats::lm()]: `nobs()` the number of such cells n,
#' `deviance()` the criterion C, `logLik()` the maximised log-likelihood
#' -(n/2) (log(2 pi C / n) + 1) with `df` the block means (and self-tie
#' means) of blocks that have cells, plus the variance, so that
#' [stats::AIC()] and [stats::BIC()] work and agree with [stats::lm()] of the
#' cell values on their blocks.
#' The ICL that chooses k over a range (see [fitBlockmodel()]) is this
#' log-likelihood with its own penalty. The log-likelihood is `Inf` for a
#' fit with criterion 0 (every cell equals its block mean).
#'
#' An undirected network (one mode, every relation, its weights and its
#' missing cells symmetric, as an undirected igraph graph, an undirected
#' `network` object or an edge list read with `directed = FALSE` give it)
#' counts each unordered pair of units once: `nobs()` is the number of
#' counted pairs (and self-ties), the log-likelihood takes the criterion's
#' terms of each pair once (half the criterion plus half its self-ties'
#' terms) and `df` counts a symmetric block's mean once. The criterion
#' itself is unchanged.
#'
#' `predict()` without `newdata` gives the fitted cells ([fitted.vellorin()]).
#' With `newdata` it places new units into the groups of the fit: each new
#' unit goes to the group whose block means are closest (least squares) to
#' its ties with the fitted units, whose groups stay as they are.
#'
#' Like an igraph `communities` object, a fit has a `membership` component
#' (the group of every unit, numbered over all modes, named by unit), so
#' [igraph::membership()] and [igraph::sizes()] work on it.
#'
#' @param object A `"vellorin"` object.
#' @param newdata `NULL`, or the ties of new units to the fitted units: a
#'   matrix (new units x fitted units) or an array (new units x fitted units
#'   x relations); columns with names are matched to the fitted units by
#'   name. For a two-mode fit the new units are row units and the columns
#'   are the column units. `NA` cells are left out.
#' @param incoming For a one-mode fit: `NULL`, or the ties from the fitted
#'   units to the new units (fitted units x new units, or with relations),
#'   which then count too.
#' @param ... Not used.
#' @return `nobs()` a number; `deviance()` the criterion; `logLik()` an
#'   object of class `"logLik"`; `predict()` the fitted cells, or an
#'   integer vector with the group of each new unit (named by its row
#'   names).
#' @examples
#' baker <- vellorinNetwork("baker")
#' fit <- fitBlockmodel(baker[-1, -1], k = 2, nstart = 10, seed = 1)
#' logLik(fit)
#' AIC(fit); BIC(fit)
#' nobs(fit)
#' deviance(fit)
#' # Place the journal left out, from its citations of the others and theirs of it.
#' predict(fit, newdata = baker[1, -1, drop = FALSE], incoming = baker[-1, 1, drop = FALSE])
#' @name vellorin-model
NULL

#' @rdname vellorin-model
#' @export
nobs.vellorin <- function(object, ...) {
  if (is.null(object$nCells)) stop("this fit does not record its cells; refit it", call. = FALSE)
  object$nCells
}

#' @rdname vellorin-model
#' @export
deviance.vellorin <- function(object, ...) object$criterion

#' @rdname vellorin-model
#' @export
logLik.vellorin <- function(object, ...) {
  searched <- searchedModelOf(object)
  if (searched != "gaussian") {
    stop("logLik() of a fit under model = \"", searched, "\" is not yet available; its criterion, ",
         "deviance(), is the model's deviance", call. = FALSE)
  }
  n <- nobs.vellorin(object)
  C <- object$criterion
  IM <- object$blockMeans
  # An undirected network counts each pair once: the criterion's terms of
  # the other pairs come twice, its self-ties' once; a symmetric block is
  # one mean.
  if (isTRUE(object$undirected)) {
    C <- (C + (object$selfTieCriterion %||% 0)) / 2
    IM <- IM[rep(upper.tri(IM[, , 1L], diag = TRUE), dim(IM)[3])]
  }
  # Means estimated from cells: blocks without cells (NA) have none.
  means <- sum(!is.na(IM)) + if (!is.null(object$diagMeans)) sum(!is.na(object$diagMeans)) else 0
  value <- if (n > 0) -(n / 2) * (log(2 * pi * C / n) + 1) else NA_real_
  structure(value, df = means + 1, nobs = n, class = "logLik")
}

#' @rdname vellorin-model
#' @export
predict.vellorin <- function(object, newdata = NULL, incoming = NULL, ...) {
  if (is.null(newdata)) return(stats::fitted(object))
  if (!object$twoMode && length(object$k) > 1L) {
    stop("predict() places new units of a one-mode or a two-mode fit; this fit has ",
         length(object$k), " modes", call. = FALSE)
  }
  if (!object$twoMode && !is.null(incoming)) {
    incoming <- tieSlices(incoming, "incoming", object, out = FALSE)
  } else if (!is.null(incoming)) {
    stop("'incoming' is for one-mode fits: a two-mode fit places new row units from their ",
         "ties to the column units", call. = FALSE)
  }
  out <- tieSlices(newdata, "newdata", object, out = TRUE)
  if (!is.null(incoming)) incoming <- matchNewUnits(incoming, out)
  checkNewTies(out, incoming)
  g <- rowColGroups(object)
  IM <- object$blockMeans
  K <- dim(IM)[1]
  cost <- matrix(0, dim(out)[1], K)
  for (l in seq_len(dim(IM)[3])) {
    for (h in seq_len(K)) {
      # Squared deviations of each new unit's ties from the block means of
      # every candidate group; blocks without a mean do not count.
      cost[, h] <- cost[, h] + sqDev(out[, , l], IM[h, g$cols, l])
      if (!is.null(incoming)) cost[, h] <- cost[, h] + sqDev(t(incoming[, , l]), IM[g$rows, h, l])
    }
  }
  best <- max.col(-cost, ties.method = "first")
  stats::setNames(best, dimnames(out)[[1]])
}

# Row sums of (ties - means)^2, NA terms left out; `means` one per column.
sqDev <- function(ties, means) {
  ties <- matrix(ties, ncol = length(means))
  d <- (ties - rep(means, each = nrow(ties)))^2
  rowSums(d, na.rm = TRUE)
}

# The new units of 'incoming' (its columns) in the order of the rows of
# 'newdata', matched by name when both name them.
matchNewUnits <- function(incoming, out) {
  own <- dimnames(incoming)[[2]]; ref <- dimnames(out)[[1]]
  if (dim(incoming)[2] != dim(out)[1]) {
    stop("'incoming' has ", dim(incoming)[2], " columns, one per new unit; 'newdata' has ",
         dim(out)[1], " rows", call. = FALSE)
  }
  if (is.null(own) || is.null(ref) || identical(own, ref)) return(incoming)
  pos <- match(ref, own)
  if (anyNA(pos) || anyDuplicated(own)) {
    stop("the columns of 'incoming' name other new units than the rows of 'newdata' (",
         showNames(own), " against ", showNames(ref), "); name them alike, or drop the names of ",
         "both to match them by position", call. = FALSE)
  }
  incoming[, pos, , drop = FALSE]
}

# New units' ties must be finite (NA: not observed), and each new unit needs
# an observed tie to be placed.
checkNewTies <- function(out, incoming) {
  if (any(is.infinite(out)) || any(is.infinite(incoming))) {
    stop("'newdata' and 'incoming' must hold finite ties (NA for a tie not observed)", call. = FALSE)
  }
  seen <- apply(!is.na(out), 1L, any)
  if (!is.null(incoming)) seen <- seen | apply(!is.na(incoming), 2L, any)
  if (!all(seen)) {
    who <- dimnames(out)[[1]] %||% as.character(seq_len(dim(out)[1]))
    stop("new unit ", showNames(who[!seen]), " has no observed tie (all NA), so no group fits it ",
         "better than another; leave it out or give its ties", call. = FALSE)
  }
}

# newdata or incoming as a new units x fitted units x relations array (out)
# or fitted units x new units x relations (in), matched by name.
tieSlices <- function(x, name, object, out) {
  fitted <- if (object$twoMode) names(object$partition[[2]]) else names(object$partition)
  R <- dim(object$blockMeans)[3]
  # A sparse matrix (of the few new units' ties) or a data frame of numbers
  # is read as the matrix it holds.
  if (inherits(x, "Matrix")) x <- as.matrix(x)
  if (is.data.frame(x) && all(vapply(x, function(v) is.numeric(v) || is.logical(v), NA))) x <- as.matrix(x)
  if (!is.numeric(x) && !is.logical(x) || !length(dim(x)) %in% 2:3) {
    stop("'", name, "' must be a numeric matrix or array of ties with the fitted units", call. = FALSE)
  }
  d <- dim(x)
  if (length(d) == 2L) x <- array(as.double(x), c(d, 1L), dimnames = c(dimnames(x) %||% list(NULL, NULL), list(NULL)))
  d <- dim(x)
  side <- if (out) 2L else 1L
  if (d[3] != R) stop("'", name, "' has ", d[3], " relations; the fit has ", R, call. = FALSE)
  nm <- dimnames(x)[[side]]
  if (!is.null(nm)) {
    pos <- match(fitted, nm)
    if (anyNA(pos)) stop("'", name, "' has no ", if (out) "column" else "row", " for the fitted unit '",
                         fitted[is.na(pos)][1], "'", call. = FALSE)
    x <- if (out) x[, pos, , drop = FALSE] else x[pos, , , drop = FALSE]
  } else if (d[side] != length(fitted)) {
    stop("'", name, "' has ", d[side], if (out) " columns" else " rows", "; the fit has ",
         length(fitted), " units to match (give them names to match by name)", call. = FALSE)
  }
  x
}
