# Reading the ties of a network held without a dense array (Matrix sparse
# matrices, edge lists, igraph graphs, network objects) as sparse matrices.

# Can the network be read without a dense array?  Matrix sparse matrices
# (or lists of them), edge lists, igraph graphs and network objects.
tieForm <- function(network) {
  if (!is.null(sparseRelations(network))) return("matrix")
  if (inherits(network, "igraph")) return("igraph")
  if (inherits(network, "network")) return("network")
  if (is.data.frame(network) && ncol(network) >= 2L && is.null(adjacencyFrame(network))) return("edges")
  NULL
}

# Units and ties of a network in a tie form, counted without reading it all.
tieCount <- function(network, form) {
  switch(form,
    matrix = {
      rel <- sparseRelations(network)
      list(n = max(dim(rel[[1]])), cells = prod(dim(rel[[1]])) * length(rel),
           ties = sum(vapply(rel, storedTies, 0)))
    },
    igraph = {
      n <- igraph::vcount(network)
      list(n = n, cells = n^2, ties = igraph::ecount(network) * (2 - igraph::is_directed(network)))
    },
    network = {
      n <- network::network.size(network)
      list(n = n, cells = n^2,
           ties = network::network.edgecount(network) * (2 - network::is.directed(network)))
    },
    edges = {
      ends <- edgeEnds(names(network), c("from", "to"))
      if (!all(ends %in% names(network))) ends <- 1:2
      n <- edgeUnitCount(network[[ends[1]]], network[[ends[2]]])
      list(n = n, cells = n^2, ties = nrow(network))
    })
}

# The entries a sparse matrix stores, read from its slots without any
# conversion (which for a matrix of 2^31 - 1 columns would allocate its
# column pointers); NA entries count.
storedTies <- function(m) {
  n <- if (methods::.hasSlot(m, "i")) length(m@i) else if (methods::.hasSlot(m, "j")) length(m@j)
       else Matrix::nnzero(m, na.counted = TRUE)
  if (methods::is(m, "symmetricMatrix")) 2 * n else as.double(n)
}

# A network in a tie form -> a list of dgCMatrix, one per relation, with unit
# names, and whether the form makes it two-mode (NA: not implied).
tieRelations <- function(network, form, twoMode, read) {
  if (form == "matrix") {
    checkSparseObjects(sparseRelations(network))
    rel <- lapply(sparseRelations(network), asGeneralSparse)
    d <- dim(rel[[1]])
    same <- vapply(rel, function(m) identical(dim(m), d), NA)
    if (!all(same)) {
      stop("all sparse matrices of a network list must have the same dimensions", call. = FALSE)
    }
    dn <- dimnames(rel[[1]])
    j <- if (!isTRUE(twoMode) && d[1] == d[2]) columnOrder(dn)
    if (!is.null(j)) {
      rel <- lapply(rel, function(m) m[, j, drop = FALSE])
      dn <- dimnames(rel[[1]])
    }
    # A square one-mode network named on one side only: those names on both.
    if (!isTRUE(twoMode) && d[1] == d[2]) dn <- list(dn[[1]] %||% dn[[2]], dn[[2]] %||% dn[[1]])
    names <- list(rows = dn[[1]] %||% as.character(seq_len(d[1])),
                  cols = dn[[2]] %||% as.character(seq_len(d[2])))
    return(list(relations = rel, units = names, relNames = names(rel), twoMode = NA, columnOrder = j))
  }
  if (form == "network") return(networkTies(network, twoMode, read$value))
  if (form == "igraph") {
    el <- igraphEdgeList(network, twoMode, read$value)
    ties <- edgeListTies(el$edges, el$twoMode, el$read, el$units)
    implied <- el$twoMode
  } else {
    ties <- edgeListTies(network, if (is.null(twoMode)) NA else twoMode, read)
    implied <- NA
  }
  relations <- tiesToMatrices(ties$i, ties$j, ties$rel, ties$value,
                              length(ties$units$rows), length(ties$units$cols),
                              max(1L, length(ties$relNames)))
  list(relations = relations, units = ties$units, relNames = ties$relNames, twoMode = implied)
}

asGeneralSparse <- function(m) {
  methods::as(methods::as(methods::as(m, "dMatrix"), "generalMatrix"), "CsparseMatrix")
}

# Ties (from 1) -> one dgCMatrix per relation; repeated ties add up (an NA
# tie, a missing cell, stays NA).
tiesToMatrices <- function(i, j, rel, value, nr, nc, R) {
  lapply(seq_len(R), function(l) {
    at <- rel == l
    Matrix::sparseMatrix(i = i[at], j = j[at], x = value[at], dims = c(nr, nc))
  })
}

# The ties of a network object; an edge marked missing (its attribute
# "na") is a tie of value NA, a missing cell.
networkTies <- function(x, twoMode, value = NULL) {
  attr <- networkValueAttribute(x, value)
  el <- network::as.matrix.network.edgelist(x, attrname = attr, na.rm = FALSE)
  n <- network::network.size(x)
  vn <- network::network.vertex.names(x)
  if (is.null(vn) || length(vn) != n) vn <- as.character(seq_len(n))
  v <- if (ncol(el) >= 3L) as.double(el[, 3]) else rep(1, nrow(el))
  if (network::network.naedgecount(x) > 0) {
    v[as.logical(network::as.matrix.network.edgelist(x, attrname = "na", na.rm = FALSE)[, 3])] <- NA
  }
  i <- as.integer(el[, 1]); j <- as.integer(el[, 2])
  bip <- network::is.bipartite(x)
  if (is.null(twoMode)) twoMode <- bip
  if (twoMode) {
    n1 <- network::get.network.attribute(x, "bipartite")
    if (!bip) stop("a two-mode network object must be bipartite", call. = FALSE)
    flip <- i > n1
    tmp <- i[flip]; i[flip] <- j[flip]; j[flip] <- tmp
    rel <- list(Matrix::sparseMatrix(i = i, j = j - n1, x = v, dims = c(n1, n - n1)))
    units <- list(rows = vn[seq_len(n1)], cols = vn[n1 + seq_len(n - n1)])
  } else {
    if (!network::is.directed(x)) {
      back <- i != j
      i0 <- i
      i <- c(i, j[back]); j <- c(j, i0[back]); v <- c(v, v[back])
    }
    rel <- tiesToMatrices(i, j, rep(1L, length(i)), v, n, n, 1L)
    units <- list(rows = vn, cols = vn)
  }
  list(relations = rel, units = units, relNames = NULL, twoMode = twoMode)
}
