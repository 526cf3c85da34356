# The sparse engine: networks held by their ties (Matrix sparse matrices,
# edge lists, igraph graphs, network objects), never as a dense array, fitted
# by the companion package's sparse kernels through the same sweep and loop.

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
      n <- length(unique(c(as.character(network[[1]]), as.character(network[[2]]))))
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
    ties <- edgeListTies(network, isTRUE(twoMode), read)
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

# The prepared sparse network: the ties as triplets in the units of the fit
# (two-mode: rows first, then columns), the weights of ties and of absent
# cells, and the names the methods show.
prepareSparseNetwork <- function(network, weights = NULL, twoMode = NULL, modes = NULL,
                                 read = readOptions(), naRm = FALSE) {
  if (!is.null(twoMode) && !(is.logical(twoMode) && length(twoMode) == 1L && !is.na(twoMode))) {
    stop("'twoMode' must be NULL, TRUE or FALSE", call. = FALSE)
  }
  conv <- tieRelations(network, tieForm(network), twoMode, read)
  rel <- conv$relations
  d <- c(dim(rel[[1]]), length(rel))
  if (any(d == 0L)) stop("'network' has no units or no relations (dimensions ",
                         paste(d, collapse = " x "), ")", call. = FALSE)
  nMissing <- sum(vapply(rel, function(m) if (anyNA(m@x)) sum(is.na(m@x)) else 0, 0))
  checkMissing(if (nMissing > 0) NA[seq_len(nMissing)] else numeric(0), naRm)
  for (m in rel) checkTieValues(m@x)
  checkMagnitude(max(0, vapply(rel, function(m) max(0, abs(m@x)), 0)), prod(as.double(d)))
  twoMode <- resolveTwoMode(d, twoMode, conv$twoMode, modes)
  relNames <- conv$relNames %||% as.character(seq_len(d[3]))
  if (length(relNames) != d[3] || any(!nzchar(relNames))) relNames <- as.character(seq_len(d[3]))
  layout <- unitModes(d, twoMode, modes, conv$units$rows, conv$units$cols)
  nUnits <- layout$nUnits; modeNames <- layout$modeNames; unitNames <- layout$unitNames
  offset <- if (twoMode) d[1] else 0L
  ties <- relationTriplets(rel, offset)
  if (!is.null(conv$columnOrder)) weights <- permuteSparseWeights(weights, conv$columnOrder)
  w <- sparseWeightsOf(weights, rel, length(nUnits), twoMode)
  net <- list(N = sum(nUnits), R = d[3], ties = ties, tieWeights = w$ties,
              absent = w$absent, nUnits = as.integer(nUnits), modeNames = modeNames,
              unitNames = unitNames, relNames = relNames, twoMode = twoMode, dims = d,
              A = stats::setNames(rel, relNames), nMissing = as.integer(nMissing))
  # A block without observed cells of a two-mode network takes the mean of
  # all its observed cells; of a one-mode network the engine's default (the
  # observed ties among the units of the row group's mode).
  if (nMissing > 0 && twoMode) {
    net$missingDefaults <- rep(vapply(rel, function(m) {
      observed <- prod(dim(m)) - sum(is.na(m@x))
      if (observed > 0) sum(m@x, na.rm = TRUE) / observed else 0
    }, 0), each = 2L)
  }
  # The starts read missing cells as 0.
  if (nMissing > 0) rel <- lapply(rel, function(m) { m@x[is.na(m@x)] <- 0; m })
  # The relations as square sparse matrices over the fit's units, for the
  # start strategies' products (a two-mode network: rows, then columns).
  net$M <- if (!twoMode) unname(rel) else lapply(rel, function(m) {
    Matrix::sparseMatrix(i = m@i + 1L, j = rep.int(seq_len(ncol(m)), diff(m@p)) + offset, x = m@x,
                         dims = c(net$N, net$N))
  })
  net$handle <- sparseEngineNetwork(net)
  net
}

# Tie values other than NA (missing cells): finite, of any sign (cells
# without a tie are 0).  A finite sum settles it without a pass of its own.
checkTieValues <- function(x) {
  if (anyNA(x)) x <- x[!is.na(x)]
  if (!is.finite(sum(x)) && any(is.infinite(x))) stop("'network' holds infinite tie values", call. = FALSE)
}

# Triplets of all relations (0-based, columns shifted by offset for two-mode).
relationTriplets <- function(rel, offset) {
  rows <- unlist(lapply(rel, function(m) m@i), use.names = FALSE)
  cols <- unlist(lapply(rel, function(m) rep.int(seq_len(ncol(m)) - 1L, diff(m@p))), use.names = FALSE)
  list(rows = as.integer(rows), cols = as.integer(cols + offset),
       relation = if (length(rel) > 1L) rep.int(seq_along(rel) - 1L, vapply(rel, function(m) length(m@x), 0L)),
       values = as.double(unlist(lapply(rel, function(m) m@x), use.names = FALSE)))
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

# The engine's network of a prepared sparse network, built once per R
# process: `handle` travels to parallel workers as ties, and each worker
# builds its own network the first time it needs it.
sparseEngineNetwork <- function(net) {
  env <- new.env(parent = emptyenv())
  env$args <- list(N = net$N, nUnits = net$nUnits, R = net$R, rows = net$ties$rows,
                   cols = net$ties$cols, relation = net$ties$relation, values = net$ties$values,
                   weights = net$tieWeights, absent = net$absent, missing = net$nMissing > 0,
                   defaults = net$missingDefaults)
  env$handle <- NULL
  env
}

sparseHandle <- function(engine) {
  if (is.null(engine$handle) || !VellorinCore::sparseHandleValid(engine$handle)) {
    engine$handle <- inPackageWords(do.call(VellorinCore::sparseNetworkHandle, engine$args),
                                    "the sparse engine, building its network,")
  }
  engine$handle
}

# Block means (as meanByBlocks() names them) and criterion of a partition.
sparseBlockMeans <- function(net, clu, s) {
  r <- inPackageWords(VellorinCore::sparseEvaluate(network = sparseHandle(net$handle), nClusters = s$k,
                                                   clu = clu, diagonal = s$nativeDiag,
                                                   borderType = s$bd$type, bounds = boundList(s$bd)),
                      "the sparse engine, computing the block means,")
  list(meansByBlocs = r$IM, meansByCluDiag = r$diagMeans, criterion = r$criterion)
}

# The missing cells (NA ties) as rows (row unit, column unit, relation),
# from 1 in the embedded network.
sparseMissingCells <- function(net) {
  none <- matrix(integer(0), 0L, 3L)
  if (!isTRUE(net$nMissing > 0L)) return(none)
  offset <- if (net$twoMode) net$nUnits[1] else 0L
  do.call(rbind, c(list(none), lapply(seq_along(net$A), function(l) {
    m <- net$A[[l]]
    na <- which(is.na(m@x))
    cbind(m@i[na] + 1L, rep.int(seq_len(ncol(m)), diff(m@p))[na] + offset, rep.int(l, length(na)))
  })))
}

# The observed cells of a sparse network with a positive weight (off the
# diagonal when the fit ignores it), counted from the weights of the absent cells per
# pair of modes and the ties whose weight differs in sign from theirs.
sparseFittedCells <- function(net, nativeDiag) {
  nModes <- length(net$nUnits)
  a <- array(net$absent, c(nModes, nModes, net$R))  # column mode, row mode, relation
  mode <- rep.int(seq_len(nModes), net$nUnits)
  pairs <- outer(net$nUnits, net$nUnits)            # row mode x column mode
  slice <- function(l) matrix(a[, , l], nModes, nModes)
  diagCells <- function(l) sum(net$nUnits * (diag(slice(l)) > 0))
  n <- sum(vapply(seq_len(net$R), function(l) sum(pairs * (t(slice(l)) > 0)), 0))
  t <- net$ties
  rel <- if (is.null(t$relation)) 1L else t$relation + 1L
  # The absent-cell weight of each tie's block: one sign for all ties when
  # every pair of modes has the same (the usual case, read without an index
  # matrix of the ties).
  signs <- unique(as.vector(a > 0))
  tieAbsent <- if (length(signs) == 1L) rep.int(signs, length(t$values)) else
    a[cbind(mode[t$cols + 1L], mode[t$rows + 1L], rel)] > 0
  tiePositive <- if (is.null(net$tieWeights)) tieAbsent else net$tieWeights > 0
  tiePositive[is.na(t$values)] <- FALSE  # a missing cell is no cell of the fit
  self <- t$rows == t$cols
  n <- n + sum(tiePositive) - sum(tieAbsent)
  if (nativeDiag == "ignore") {
    n <- n - sum(vapply(seq_len(net$R), diagCells, 0)) -
      sum(tiePositive[self]) + sum(tieAbsent[self])
  }
  n
}

# Sparse weights in the column order j of a network whose columns were put
# in the order of its rows.
permuteSparseWeights <- function(weights, j) {
  if (!is.null(sparseRelations(weights))) weights <- sparseWeights(weights)
  if (!inherits(weights, "vellorin_sparse_weights")) return(weights)
  weights$ties <- lapply(weights$ties, function(m) m[, j, drop = FALSE])
  weights
}
