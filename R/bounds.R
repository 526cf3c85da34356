#' Bounds on block means
#'
#' Builds the `bounds` argument of [fitBlockmodel()] and [evaluatePartition()]:
#' lower and upper bounds on the block means and how they act.
#'
#' With `type = "inside"`, a block mean below its lower bound is raised to it
#' and one above its upper bound lowered to it. With `type = "outside"`, a
#' block mean strictly between its bounds is moved to the nearer of the two
#' (to the upper one when exactly half way); one at or beyond a bound stays.
#' A bound of `NA` is never taken: use it to leave a side, or a block, free.
#' Note that under `"outside"` an infinite bound is always the farther one, so
#' a mean between `-Inf` and a finite upper bound moves to the upper bound.
#'
#' Each bound may be one number (used for every block), a matrix of groups x
#' groups (used for every relation) or an array of groups x groups x
#' relations. For a two-mode network the blocks are groups of rows x groups of
#' columns; for a multi-mode network given with `modes`, all groups of all
#' modes in mode order. The bounds are checked against the fit's groups and
#' relations when the fit starts; a lower bound above its upper bound is an
#' error naming the first such block, and so is a field of a bounds list that
#' is not one of this function's arguments.
#'
#' @param lower,upper Lower and upper bounds on the block means.
#' @param type `"inside"` (default) or `"outside"`; `"none"` gives no bounds.
#' @param diagLower,diagUpper Only with `diagonal = "seperate"`: bounds on the
#'   means of the self-ties, one number, a vector with one value per group, or
#'   a groups x relations matrix. Default `NA`: free.
#' @return A list of class `"vellorin_bounds"`.
#' @examples
#' baker <- vellorinNetwork("baker")
#' # Keep every block mean at 1 or more.
#' fit <- fitBlockmodel(baker, k = 2, bounds = blockBounds(lower = 1), nstart = 10, seed = 1)
#' blockMeans(fit)
#' @export
blockBounds <- function(lower = NA, upper = NA, type = "inside",
                        diagLower = NA, diagUpper = NA) {
  type <- optionWord(type, "type", c("none", "inside", "outside"))
  for (b in list(lower = lower, upper = upper, diagLower = diagLower, diagUpper = diagUpper)) {
    if (!is.numeric(b) && !(is.logical(b) && all(is.na(b)))) {
      stop("bounds must be numeric (NA for a free side)", call. = FALSE)
    }
  }
  structure(list(lower = lower, upper = upper, type = type,
                 diagLower = diagLower, diagUpper = diagUpper),
            class = "vellorin_bounds")
}

#' @export
print.vellorin_bounds <- function(x, ...) {
  shape <- function(b) if (length(b) == 1L) format(b) else paste(dim(b) %||% length(b), collapse = " x ")
  cat("Bounds on block means (", x$type, "): lower ", shape(x$lower), ", upper ",
      shape(x$upper), "\n", sep = "")
  invisible(x)
}

# No bounds, in the native form.
noBounds <- list(type = "none", lower = NULL, upper = NULL, diagLower = NULL, diagUpper = NULL)

# The user's bounds checked once, up front: NULL, or the bounds as
# blockBounds() makes them.
boundsSpec <- function(bounds) {
  if (is.null(bounds)) return(NULL)
  if (!is.list(bounds)) stop("'bounds' must be NULL or made by blockBounds()", call. = FALSE)
  fields <- names(formals(blockBounds))
  given <- names(bounds) %||% rep("", length(bounds))
  unknown <- given[!given %in% fields]
  if (length(unknown)) {
    stop("'bounds' has ", if (!nzchar(unknown[1]) || is.na(unknown[1])) "an unnamed field"
         else paste0("the unknown field '", unknown[1], "'"), "; its fields are ",
         paste(fields, collapse = ", "), " (make it with blockBounds())", call. = FALSE)
  }
  do.call(blockBounds, bounds)
}

# Checked bounds (boundsSpec()) -> the native form (type and the four
# arrays, NULL when not needed) for the embedded network of K groups and R
# relations.
prepareBounds <- function(b, k, net, nativeDiag) {
  if (is.null(b) || b$type == "none") return(noBounds)
  K <- sum(k); R <- length(net$relNames)
  if (net$twoMode) { nr <- k[1]; nc <- k[2]; what <- "row groups x column groups" }
  else { nr <- nc <- K; what <- "groups x groups" }
  shapeBlock <- function(x, name) {
    d <- dim(x)
    if (is.null(d) && length(x) == 1L) return(array(as.double(x), c(nr, nc, R)))
    if (length(d) == 2L && all(d == c(nr, nc))) return(array(as.double(x), c(nr, nc, R)))
    if (length(d) == 3L && all(d == c(nr, nc, R))) return(array(as.double(x), d))
    stop("bounds: '", name, "' must be one number, a ", nr, " x ", nc, " matrix or a ",
         nr, " x ", nc, " x ", R, " array (", what, " x relations); got ",
         if (is.null(d)) paste("a vector of length", length(x)) else paste(d, collapse = " x "),
         call. = FALSE)
  }
  embed <- function(x) {
    if (!net$twoMode) return(x)
    # Blocks within a mode have weight 0; NA bounds leave their means alone.
    full <- array(NA_real_, c(K, K, R))
    full[seq_len(k[1]), k[1] + seq_len(k[2]), ] <- x
    full
  }
  lower <- shapeBlock(b$lower, "lower"); upper <- shapeBlock(b$upper, "upper")
  checkBoundOrder(lower, upper, function(i) {
    rows <- blockLabels(k, net)
    cols <- if (net$twoMode) blockLabels(k, net, columns = TRUE) else rows
    paste0("block ", rows[i[1]], " x ", cols[i[2]], " of relation '", net$relNames[i[3]], "'")
  })
  out <- list(type = b$type, lower = embed(lower), upper = embed(upper),
              diagLower = NULL, diagUpper = NULL)
  if (nativeDiag == "seperate") {
    shapeDiag <- function(x, name) {
      d <- dim(x)
      if (is.null(d) && length(x) %in% c(1L, K)) return(matrix(as.double(x), K, R))
      if (length(d) == 2L && all(d == c(K, R))) return(matrix(as.double(x), K, R))
      stop("bounds: '", name, "' must be one number, one per group (", K, ") or a ", K, " x ", R,
           " matrix (groups x relations)", call. = FALSE)
    }
    out$diagLower <- shapeDiag(b$diagLower, "diagLower")
    out$diagUpper <- shapeDiag(b$diagUpper, "diagUpper")
    checkBoundOrder(out$diagLower, out$diagUpper, function(i) {
      paste0("the self-ties of group ", blockLabels(k, net)[i[1]], " in relation '", net$relNames[i[2]], "'")
    }, "diagLower", "diagUpper")
  }
  out
}

# A lower bound above its upper bound leaves no valid mean: refuse it, naming
# the first such block (NA bounds are free and never conflict).
checkBoundOrder <- function(lower, upper, blockName, lowerName = "lower", upperName = "upper") {
  bad <- which(lower > upper)
  if (length(bad)) {
    b <- bad[1]
    stop("bounds: the ", lowerName, " bound ", format(lower[b]), " is above the ", upperName,
         " bound ", format(upper[b]), " for ", blockName(arrayInd(b, dim(lower))),
         call. = FALSE)
  }
}
