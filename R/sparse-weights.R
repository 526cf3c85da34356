# Cell weights of the sparse engine: the user's constructor, reading them
# into weights of ties and of absent cells, and putting them in column order.

#' Weights for the sparse engine
#'
#' Cell weights for a network fitted with `engine = "sparse"`: one weight per
#' tie, given as sparse matrices with exactly the pattern of the ties, and
#' one weight for every cell that holds no tie.
#'
#' @param ties A sparse matrix of package \pkg{Matrix} (one relation, or used
#'   for every relation) or a list of them, one per relation, each with the
#'   same pattern of stored entries as the network's relation.
#' @param absent The weight of every cell without a tie (and of every
#'   self-tie that is not stored), one number, finite and not negative.
#' @return An object of class `"vellorin_sparse_weights"`.
#' @examples
#' net <- plantedSparse(n = 200, k = 2, degree = 5, seed = 1)$network
#' w <- net
#' w@x <- rep(2, length(w@x))          # every tie counts twice ...
#' wts <- sparseWeights(w, absent = 1)  # ... every absent cell once
#' fit <- fitBlockmodel(net, k = 2, weights = wts, engine = "sparse", nstart = 2, seed = 1)
#' @export
sparseWeights <- function(ties, absent = 1) {
  if (!is.numeric(absent) || length(absent) != 1L || !is.finite(absent) || absent < 0) {
    stop("'absent' must be one finite number, 0 or more", call. = FALSE)
  }
  if (is.null(sparseRelations(ties))) {
    stop("'ties' must be a sparse matrix of package Matrix or a list of them (one per relation)",
         call. = FALSE)
  }
  checkSparseObjects(sparseRelations(ties), "'ties'")
  structure(list(ties = sparseRelations(ties), absent = as.double(absent)),
            class = "vellorin_sparse_weights")
}

# Weights for the sparse engine -> the weight of each tie (NULL when a tie
# weighs as an absent cell) and the absent-cell weights by relation and
# pair of modes (relations x row mode x column mode, column mode fastest).
sparseWeightsOf <- function(weights, rel, nModes, twoMode) {
  R <- length(rel)
  # Two-mode: only the cells from a row unit to a column unit are in the
  # network; the others weigh 0.
  pair <- if (twoMode) matrix(c(0, 0, 1, 0), 2L) else matrix(1, nModes, nModes)
  absentBy <- function(a) as.double(vapply(a, function(x) as.double(t(pair) * x), numeric(nModes^2)))
  if (is.null(weights)) return(list(ties = NULL, absent = absentBy(rep(1, R))))
  if (is.numeric(weights) && is.null(dim(weights)) && length(weights) %in% c(1L, R)) {
    if (anyNA(weights) || any(!is.finite(weights)) || any(weights < 0)) {
      stop("'weights' must be finite and not negative", call. = FALSE)
    }
    return(list(ties = NULL, absent = absentBy(rep_len(as.double(weights), R))))
  }
  if (!is.null(sparseRelations(weights))) weights <- sparseWeights(weights)
  if (!inherits(weights, "vellorin_sparse_weights")) {
    stop("for the sparse engine 'weights' must be NULL, one number, one number per relation (",
         R, "), a sparse matrix of package Matrix with the pattern of the ties, or ",
         "sparseWeights(); got ", describeObject(weights),
         if (is.numeric(weights)) " (give engine = \"dense\" for dense weights)", call. = FALSE)
  }
  wt <- lapply(weights$ties, asGeneralSparse)
  if (length(wt) == 1L && R > 1L) wt <- rep(wt, R)
  if (length(wt) != R) stop("'weights' has ", length(wt), " sparse matrices; the network has ", R,
                            " relations", call. = FALSE)
  for (l in seq_len(R)) {
    if (!identical(dim(wt[[l]]), dim(rel[[l]])) || !identical(wt[[l]]@p, rel[[l]]@p) ||
        !identical(wt[[l]]@i, rel[[l]]@i)) {
      stop("the sparse 'weights' of relation ", l, " must have exactly the pattern of its ties ",
           "(the same stored cells)", call. = FALSE)
    }
    x <- wt[[l]]@x
    if (anyNA(x) || any(!is.finite(x)) || any(x < 0)) stop("'weights' must be finite and not negative", call. = FALSE)
  }
  list(ties = as.double(unlist(lapply(wt, function(m) m@x), use.names = FALSE)),
       absent = absentBy(rep(weights$absent, R)))
}

# Sparse weights in the column order j of a network whose columns were put
# in the order of its rows.
permuteSparseWeights <- function(weights, j) {
  if (!is.null(sparseRelations(weights))) weights <- sparseWeights(weights)
  if (!inherits(weights, "vellorin_sparse_weights")) return(weights)
  weights$ties <- lapply(weights$ties, function(m) m[, j, drop = FALSE])
  weights
}
