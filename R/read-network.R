# Turning the network forms users have into one units x units x relations
# array: the dispatch on the form, and the refusal of any other form.

acceptedForms <- paste(
  "a numeric matrix, a 3-d numeric array, a list of numeric matrices (one per relation),",
  "a sparse matrix of package Matrix (or a list of them), a data frame holding an adjacency",
  "matrix or an edge list (columns from and to), an igraph graph or a network object")

# What an unsupported object is, in words a user recognises.
describeObject <- function(x) {
  d <- dim(x)
  article <- function(w) if (grepl("^[aeiou]", w)) "an " else "a "
  if (is.atomic(x) && length(d) == 2L) return(paste0(article(typeof(x)), typeof(x), " matrix"))
  if (is.atomic(x) && length(d) > 2L) return(paste0(article(typeof(x)), typeof(x), " array"))
  paste0("an object of class \"", class(x)[1], "\"")
}

refuseNetwork <- function(x) {
  hint <- if (is.character(x) && !is.null(dim(x))) {
    "; convert its values to numbers first (storage.mode(x) <- \"double\")"
  } else ""
  stop("'network' must be ", acceptedForms, "; got ", describeObject(x), hint, call. = FALSE)
}

# Any supported network form -> list(A = rows x cols x relations double array
# with dimnames, twoMode = TRUE/FALSE/NA (NA: not implied by the form)).
asNetworkArray <- function(network, twoMode = NULL, read = readOptions()) {
  if (inherits(network, "igraph")) return(igraphToArray(network, twoMode, read$value))
  if (inherits(network, "network")) return(networkToArray(network, twoMode, read$value))
  sparse <- sparseRelations(network)
  if (!is.null(sparse)) {
    checkSparseObjects(sparse)
    # Dense for now: the fitting routines take the full array.
    return(list(A = matrixListToArray(lapply(sparse, as.matrix)), twoMode = NA))
  }
  if (is.data.frame(network)) {
    adj <- adjacencyFrame(network, twoMode)
    if (!is.null(adj)) return(list(A = asCellArray(noteLeftOutColumns(adj)), twoMode = NA))
    return(list(A = edgeListToArray(network, if (is.null(twoMode)) NA else twoMode, read), twoMode = NA))
  }
  if (is.list(network) && !is.object(network)) {
    return(list(A = matrixListToArray(network), twoMode = NA))
  }
  if (!is.numeric(network) && !is.logical(network)) refuseNetwork(network)
  d <- dim(network)
  if (length(d) %in% 2:3) {
    A <- asCellArray(network)
    if (length(d) == 3L && read$relations == "first") {
      A <- aperm(A, c(2L, 3L, 1L))
    } else if (length(d) == 3L && d[1] != d[2] && d[2] == d[3] && !isTRUE(twoMode)) {
      stop("'network' is a ", paste(d, collapse = " x "), " array: it looks like ", d[1],
           " relations of ", d[2], " units with the relations first (as package sna stores them); ",
           "give relations = \"first\", or twoMode = TRUE for a two-mode network with ", d[3],
           " relations", call. = FALSE)
    }
  } else {
    stop("'network' must be a matrix or a 3-d array (units x units x relations); ",
         "got ", if (is.null(d)) "a vector without dimensions"
         else paste0("an array with ", length(d), " dimensions"), call. = FALSE)
  }
  list(A = A, twoMode = NA)
}
