# Reading a network given as an igraph graph or a network object.

igraphToArray <- function(g, twoMode, value = NULL) {
  el <- igraphEdgeList(g, twoMode, value)
  list(A = edgeListToArray(el$edges, el$twoMode, el$read, el$units), twoMode = el$twoMode)
}

# An igraph graph as an edge list with its units and how to read it.
igraphEdgeList <- function(g, twoMode, value = NULL) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop("package 'igraph' is needed for igraph networks", call. = FALSE)
  }
  vn <- igraph::V(g)$name
  if (is.null(vn)) vn <- as.character(seq_len(igraph::vcount(g)))
  edges <- igraph::ends(g, igraph::E(g), names = FALSE)
  df <- data.frame(from = vn[edges[, 1]], to = vn[edges[, 2]], stringsAsFactors = FALSE)
  attr <- edgeValueAttribute(value, igraph::edge_attr_names(g), "igraph graph")
  df$weight <- if (is.null(attr)) rep(1, nrow(df)) else igraph::edge_attr(g, attr)
  rel <- igraph::edge_attr(g, "relation")
  if (!is.null(rel)) df$relation <- rel
  bip <- igraph::is_bipartite(g)
  if (is.null(twoMode)) twoMode <- bip
  directed <- igraph::is_directed(g)
  if (twoMode) {
    if (!bip) stop("a two-mode igraph network needs the vertex attribute 'type'", call. = FALSE)
    type <- igraph::V(g)$type
    units <- list(rows = vn[!type], cols = vn[type])
    read <- readOptions(directed = FALSE)
  } else {
    units <- list(rows = vn, cols = vn)
    read <- readOptions(directed = directed)
  }
  list(edges = df, twoMode = twoMode, read = read, units = units)
}

# The edge attribute of a network object that holds the tie values.
networkValueAttribute <- function(x, value) {
  if (!requireNamespace("network", quietly = TRUE)) {
    stop("package 'network' is needed for network objects", call. = FALSE)
  }
  edgeValueAttribute(value, setdiff(network::list.edge.attributes(x), "na"), "network object")
}

networkToArray <- function(x, twoMode, value = NULL) {
  attr <- networkValueAttribute(x, value)
  m <- network::as.matrix.network.adjacency(x, attrname = attr)
  bip <- network::is.bipartite(x)
  if (is.null(twoMode)) twoMode <- bip
  list(A = asCellArray(m), twoMode = twoMode)
}
