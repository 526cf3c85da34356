# Turning the network forms users have into one units x units x relations
# array, with the mode layout the native routines expect.

# Any supported network form -> list(A = rows x cols x relations double array
# with dimnames, twoMode = TRUE/FALSE/NA (NA: not implied by the form)).
asNetworkArray <- function(network, twoMode = NULL) {
  if (inherits(network, "igraph")) return(igraphToArray(network, twoMode))
  if (inherits(network, "network")) return(networkToArray(network, twoMode))
  if (is.data.frame(network)) {
    return(list(A = edgeListToArray(network, isTRUE(twoMode)), twoMode = NA))
  }
  if (is.list(network)) {
    return(list(A = matrixListToArray(network), twoMode = NA))
  }
  if (!is.numeric(network) && !is.logical(network)) {
    stop("'network' must be a numeric matrix, a 3-d numeric array (relations ",
         "in the third dimension), a list of numeric matrices, an edge list ",
         "(data frame with columns from, to and optionally weight and relation), ",
         "an igraph graph or a network object; got an object of class \"",
         class(network)[1], "\"", call. = FALSE)
  }
  d <- dim(network)
  if (length(d) %in% 2:3) {
    A <- asCellArray(network)
  } else {
    stop("'network' must be a matrix or a 3-d array (units x units x relations); ",
         "got ", if (is.null(d)) "a vector without dimensions"
         else paste0("an array with ", length(d), " dimensions"), call. = FALSE)
  }
  list(A = A, twoMode = NA)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

matrixListToArray <- function(x) {
  if (length(x) == 0L) stop("'network' is an empty list; give one matrix per relation", call. = FALSE)
  ok <- vapply(x, function(m) (is.numeric(m) || is.logical(m)) && length(dim(m)) == 2L, NA)
  if (!all(ok)) {
    stop("every element of a network list must be a numeric matrix (one per ",
         "relation); element ", which(!ok)[1], " is not", call. = FALSE)
  }
  d <- dim(x[[1]])
  same <- vapply(x, function(m) identical(dim(m), d), NA)
  if (!all(same)) {
    bad <- which(!same)[1]
    stop("all matrices of a network list must have the same dimensions; element 1 is ",
         d[1], " x ", d[2], ", element ", bad, " is ", paste(dim(x[[bad]]), collapse = " x "),
         call. = FALSE)
  }
  A <- array(unlist(lapply(x, as.double), use.names = FALSE), c(d, length(x)))
  dn <- dimnames(x[[1]]) %||% list(NULL, NULL)
  dimnames(A) <- list(dn[[1]], dn[[2]], names(x))
  A
}

# Edge list (from, to, weight, relation) -> array; missing ties are 0 and
# repeated ties add up.
edgeListToArray <- function(x, twoMode = FALSE, rowUnits = NULL, colUnits = NULL) {
  nm <- names(x)
  if (all(c("from", "to") %in% nm)) {
    from <- x[["from"]]; to <- x[["to"]]
  } else if (ncol(x) >= 2L) {
    from <- x[[1]]; to <- x[[2]]
  } else {
    stop("an edge list needs the columns 'from' and 'to'", call. = FALSE)
  }
  weight <- if ("weight" %in% nm) x[["weight"]] else rep(1, nrow(x))
  if (!is.numeric(weight) && !is.logical(weight)) {
    stop("the 'weight' column of an edge list must be numeric", call. = FALSE)
  }
  if (anyNA(from) || anyNA(to)) stop("the 'from' and 'to' columns must not hold NA", call. = FALSE)
  units <- function(...) {
    v <- list(...)
    if (all(vapply(v, is.factor, NA))) unique(unlist(lapply(v, levels)))
    else if (all(vapply(v, is.numeric, NA))) as.character(sort(unique(unlist(v))))
    else sort(unique(unlist(lapply(v, as.character))))
  }
  if (is.null(rowUnits)) {
    if (twoMode) { rowUnits <- units(from); colUnits <- units(to) }
    else rowUnits <- colUnits <- units(from, to)
  }
  if ("relation" %in% nm) {
    rel <- x[["relation"]]
    if (anyNA(rel)) stop("the 'relation' column must not hold NA", call. = FALSE)
    if (is.numeric(rel)) {
      checkCounts(rel, "the 'relation' column of an edge list must hold relation names or whole numbers",
                  min = -(2^31 - 1))
    }
    relNames <- if (is.factor(rel)) levels(rel) else sort(unique(as.character(rel)))
    rel <- match(as.character(rel), relNames)
  } else {
    relNames <- NULL
    rel <- rep(1L, nrow(x))
  }
  nrel <- max(1L, length(relNames))
  A <- array(0, c(length(rowUnits), length(colUnits), nrel),
             dimnames = list(rowUnits, colUnits, relNames))
  i <- match(as.character(from), rowUnits)
  j <- match(as.character(to), colUnits)
  if (anyNA(i) || anyNA(j)) stop("the edge list names units that are not in the network", call. = FALSE)
  cell <- i + (j - 1) * length(rowUnits) + (rel - 1) * length(rowUnits) * length(colUnits)
  if (length(cell)) {
    sums <- rowsum(as.double(weight), cell)
    A[as.numeric(rownames(sums))] <- sums[, 1]
  }
  A
}

igraphToArray <- function(g, twoMode) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop("package 'igraph' is needed for igraph networks", call. = FALSE)
  }
  vn <- igraph::V(g)$name
  if (is.null(vn)) vn <- as.character(seq_len(igraph::vcount(g)))
  edges <- igraph::ends(g, igraph::E(g), names = FALSE)
  df <- data.frame(from = vn[edges[, 1]], to = vn[edges[, 2]], stringsAsFactors = FALSE)
  w <- igraph::edge_attr(g, "weight")
  df$weight <- if (is.null(w)) rep(1, nrow(df)) else w
  rel <- igraph::edge_attr(g, "relation")
  if (!is.null(rel)) df$relation <- rel
  bip <- igraph::is_bipartite(g)
  if (is.null(twoMode)) twoMode <- bip
  if (twoMode) {
    if (!bip) stop("a two-mode igraph network needs the vertex attribute 'type'", call. = FALSE)
    type <- igraph::V(g)$type
    rows <- vn[!type]; cols <- vn[type]
    # Ties of an undirected bipartite graph may be listed either way round.
    flip <- df$from %in% cols
    tmp <- df$from[flip]; df$from[flip] <- df$to[flip]; df$to[flip] <- tmp
    A <- edgeListToArray(df, TRUE, rows, cols)
  } else {
    if (!igraph::is_directed(g)) {
      loops <- df$from == df$to
      back <- df[!loops, , drop = FALSE]
      back[c("from", "to")] <- back[c("to", "from")]
      df <- rbind(df, back)
    }
    A <- edgeListToArray(df, FALSE, vn, vn)
  }
  list(A = A, twoMode = twoMode)
}

networkToArray <- function(x, twoMode) {
  if (!requireNamespace("network", quietly = TRUE)) {
    stop("package 'network' is needed for network objects", call. = FALSE)
  }
  attr <- if ("weight" %in% network::list.edge.attributes(x)) "weight" else NULL
  m <- network::as.matrix.network.adjacency(x, attrname = attr)
  bip <- network::is.bipartite(x)
  if (is.null(twoMode)) twoMode <- bip
  A <- array(as.double(m), c(dim(m), 1L), dimnames = c(dimnames(m) %||% list(NULL, NULL), list(NULL)))
  list(A = A, twoMode = twoMode)
}

# The prepared network: the embedding handed to the native routines plus what
# the methods need to show results in the user's terms.
prepareNetwork <- function(network, weights = NULL, twoMode = NULL, modes = NULL) {
  if (!is.null(twoMode) && !(is.logical(twoMode) && length(twoMode) == 1L && !is.na(twoMode))) {
    stop("'twoMode' must be NULL, TRUE or FALSE", call. = FALSE)
  }
  conv <- asNetworkArray(network, twoMode)
  A <- conv$A
  conv$A <- NULL # drop the list's reference: naming an array made here then copies nothing
  # Each step over a large network takes a while in one uninterruptible
  # internal call: let a pending interrupt through after each.
  allowInterrupt()
  d <- dim(A)
  if (any(d == 0L)) stop("'network' has no units or no relations (dimensions ",
                         paste(d, collapse = " x "), ")", call. = FALSE)
  # min() and max() see NA, NaN and infinite values without a temporary copy.
  if (!all(is.finite(c(min(A), max(A))))) {
    if (anyNA(A)) {
      stop("'network' holds NA or NaN; give those cells a value (for example 0) ",
           "and, to leave them out of the fit, weight 0", call. = FALSE)
    }
    stop("'network' holds infinite values", call. = FALSE)
  }
  allowInterrupt()
  if (is.null(twoMode)) twoMode <- if (is.na(conv$twoMode)) d[1] != d[2] else conv$twoMode
  if (!twoMode && d[1] != d[2]) {
    stop("a one-mode network must be square; this one is ", d[1], " x ", d[2],
         " (a rectangular matrix is fitted as a two-mode network: leave ",
         "'twoMode' at NULL or set it to TRUE)", call. = FALSE)
  }
  if (twoMode && !is.null(modes)) stop("'modes' is for square multi-mode networks; ",
                                       "a two-mode network has its modes in its rows and columns", call. = FALSE)
  dn <- dimnames(A) %||% list(NULL, NULL, NULL)
  dnames <- names(dn) %||% c("", "", "")
  rowNames <- dn[[1]] %||% as.character(seq_len(d[1]))
  colNames <- dn[[2]] %||% as.character(seq_len(d[2]))
  relNames <- dn[[3]] %||% as.character(seq_len(d[3]))
  # Naming the user's own array would copy it; skip that when it is named so.
  if (!identical(dimnames(A), list(rowNames, colNames, relNames))) {
    dimnames(A) <- list(rowNames, colNames, relNames)
  }
  W <- prepareWeights(weights, d, dimnames(A))
  allowInterrupt()

  if (twoMode) {
    modeNames <- ifelse(nzchar(dnames[1:2]) & !is.na(dnames[1:2]), dnames[1:2], c("rows", "columns"))
    n1 <- d[1]; n2 <- d[2]; N <- n1 + n2
    M <- array(0, c(N, N, d[3]))
    Wm <- array(0, c(N, N, d[3]))
    M[seq_len(n1), n1 + seq_len(n2), ] <- A
    Wm[seq_len(n1), n1 + seq_len(n2), ] <- W
    nUnits <- c(n1, n2)
    unitNames <- list(rowNames, colNames)
  } else {
    if (is.null(modes)) modes <- d[1]
    if (!is.numeric(modes) || anyNA(modes) || any(modes < 1) || any(modes != round(modes)) ||
        sum(modes) != d[1]) {
      stop("'modes' must give the number of units of each mode (positive whole numbers ",
           "adding up to the ", d[1], " units of the network, which are ordered mode by mode)",
           call. = FALSE)
    }
    # The native routines ignore dimnames: M and W share the named arrays.
    M <- A; Wm <- W
    nUnits <- as.integer(modes)
    modeNames <- names(modes) %||% if (length(modes) == 1L) "units" else paste0("mode", seq_along(modes))
    ends <- cumsum(nUnits)
    unitNames <- lapply(seq_along(nUnits), function(m) rowNames[(ends[m] - nUnits[m] + 1L):ends[m]])
  }
  names(unitNames) <- modeNames
  list(M = M, W = Wm, A = A, weights = W, nUnits = as.integer(nUnits), modeNames = modeNames,
       unitNames = unitNames, relNames = relNames, twoMode = twoMode)
}

# The weights as a double array shaped like the network. A double array of
# that shape is used as it is (keeping its own dimnames); any other form gives
# one new array, named like the network.
prepareWeights <- function(weights, d, dn = NULL) {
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
  W
}

# A numeric matrix or 3-d array as a double rows x cols x relations array
# with its dimnames, copied at most once: a double 3-d array is used as it is.
asCellArray <- function(x) {
  d <- dim(x)
  if (is.double(x) && length(d) == 3L) return(x)
  dn <- dimnames(x)
  A <- if (is.double(x)) x else as.double(x)
  dim(A) <- c(d[1], d[2], if (length(d) == 3L) d[3] else 1L)
  if (!is.null(dn)) dimnames(A) <- c(dn, if (length(d) == 2L) list(NULL))
  A
}
