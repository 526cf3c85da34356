# Networks and weights given as Matrix sparse matrices: their relations, and
# the refusal of objects whose slots contradict each other.

# The relations of a network given as Matrix sparse matrices (one matrix, or
# a list of them), as a list of sparse matrices named by relation; NULL for
# any other form.
sparseRelations <- function(network) {
  if (inherits(network, "Matrix")) return(list(network))
  # Only a plain list: igraph graphs and network objects are lists too, and
  # indexing them reads vertices.
  if (is.list(network) && !is.object(network) && length(network) &&
      all(vapply(network, inherits, NA, what = "Matrix"))) return(network)
  NULL
}

# Matrix objects whose slots contradict each other (a row index past the
# rows, pointers out of order) would be read outside their arrays: they are
# refused before anything reads them.
checkSparseObjects <- function(rel, what = "'network'") {
  for (l in seq_along(rel)) {
    bad <- tryCatch({ methods::validObject(rel[[l]]); NULL }, error = function(e) conditionMessage(e))
    if (!is.null(bad)) {
      stop(what, " is not a valid sparse matrix", if (length(rel) > 1L) paste0(" (element ", l, ")"),
           ": ", sub("^invalid class .*? object: ", "", bad, perl = TRUE), call. = FALSE)
    }
  }
}
