# Cell weights of a dense network, as a double array shaped like the network.

# The weights as a double array shaped like the network. A double array of
# that shape is used as it is (keeping its own dimnames); any other form gives
# one new array, named like the network.
prepareWeights <- function(weights, d, dn = NULL) {
  if (inherits(weights, "vellorin_sparse_weights") || inherits(weights, "Matrix")) {
    stop("'weights' ", if (inherits(weights, "Matrix")) "is a sparse matrix" else "comes from sparseWeights()",
         ", a form for the sparse engine: give engine = \"sparse\" (with a network held by its ties), ",
         "or for the dense engine one number, a matrix or an array of weights", call. = FALSE)
  }
  if (!is.null(weights) && !is.numeric(weights) && !is.logical(weights)) {
    stop("'weights' must be numeric", call. = FALSE)
  }
  wd <- dim(weights)
  if (is.null(weights)) {
    W <- array(1, d, dn)
  } else if (is.null(wd) && length(weights) == 1L) {
    W <- array(as.double(weights), d, dn)
  } else if (length(wd) == 2L && all(wd == d[1:2])) {
    W <- if (d[3] == 1L) asCellArray(weights) else array(as.double(weights), d)
    dimnames(W) <- dn
  } else if (length(wd) == 3L && all(wd == d)) {
    W <- asCellArray(weights)
    if (!is.double(weights)) dimnames(W) <- dn
  } else {
    stop("'weights' must be one number, a ", d[1], " x ", d[2], " matrix (used for every relation) ",
         "or an array shaped like the network (", paste(d, collapse = " x "), "); got ",
         if (is.null(wd)) paste("a vector of length", length(weights)) else paste(wd, collapse = " x "),
         call. = FALSE)
  }
  allowInterrupt()
  low <- min(W)
  if (!is.finite(low) || low < 0 || !is.finite(max(W))) {
    stop("'weights' must be finite and not negative", call. = FALSE)
  }
  if (max(W) == 0) {
    stop("'weights' are 0 in every cell, so no cell counts in the criterion and every partition fits ",
         "alike; give positive weights to the cells that count", call. = FALSE)
  }
  W
}

# Weights (a matrix or an array) whose dimnames name the network's units
# (or relations) in another order, put in the network's order: weights are
# matched by name as the network's own columns are. Names that are not the
# network's are refused; unnamed sides are read by position.
alignWeightNames <- function(weights, dn) {
  wdn <- dimnames(weights)
  if (is.null(wdn) || !is.numeric(weights) && !is.logical(weights) || !length(dim(weights)) %in% 2:3) {
    return(weights)
  }
  what <- c("rows", "columns", "relations")
  for (side in seq_along(wdn)) {
    own <- wdn[[side]]; ref <- dn[[side]]
    if (is.null(own) || is.null(ref) || identical(own, ref) || length(own) != length(ref)) next
    pos <- match(ref, own)
    if (anyNA(pos) || anyDuplicated(own) || anyDuplicated(ref)) {
      stop("'weights' names its ", what[side], " ", showNames(own), " but the network's ", what[side],
           " are ", showNames(ref), ": name the weights by the network's ",
           if (side == 3L) "relations" else "units", " (they are matched by name), or drop their ",
           "names (dimnames(weights) <- NULL) to use them in the network's order", call. = FALSE)
    }
    weights <- if (side == 1L) {
      if (length(wdn) == 3L) weights[pos, , , drop = FALSE] else weights[pos, , drop = FALSE]
    } else if (side == 2L) permuteColumns(weights, pos) else weights[, , pos, drop = FALSE]
  }
  weights
}
