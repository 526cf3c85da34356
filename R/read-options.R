# The reading arguments of fitBlockmodel() and evaluatePartition(), checked once.

# How to read a network: the reading arguments of fitBlockmodel() and
# evaluatePartition(), checked once.
# directedGiven: whether 'directed' was given (FALSE: left at its default,
# and an edge list read as directed gets a note where it may be undirected).
readOptions <- function(relations = "last", value = NULL, vertices = NULL, directed = TRUE,
                        ends = c("from", "to"), directedGiven = TRUE) {
  relations <- optionWord(relations, "relations", c("last", "first"))
  if (!is.null(value) && !(is.character(value) && length(value) == 1L && !is.na(value))) {
    stop("'value' must be NULL or the name of the column or edge attribute that holds the tie values",
         call. = FALSE)
  }
  if (!is.logical(directed) || length(directed) != 1L || is.na(directed)) {
    stop("'directed' must be TRUE or FALSE", call. = FALSE)
  }
  if (!is.character(ends) || length(ends) != 2L || anyNA(ends)) {
    stop("'ends' must be two column names: the column of the sending and of the receiving unit",
         call. = FALSE)
  }
  if (!is.null(vertices) && !is.atomic(vertices) && !is.list(vertices)) {
    stop("'vertices' must be NULL, a vector of unit names or a data frame with the names in its first column",
         call. = FALSE)
  }
  list(relations = relations, value = value, vertices = vertices, directed = directed, ends = ends,
       directedGiven = directedGiven)
}
