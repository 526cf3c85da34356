# Turning the network forms users have into one units x units x relations
# array, with the mode layout the native routines expect.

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

`%||%` <- function(a, b) if (is.null(a)) b else a

# A data frame that holds an adjacency matrix (as read.csv(..., row.names = 1)
# returns it, or with the unit names in its first column) -> numeric matrix
# with the columns in the order of the rows; NULL when it is not one. Columns
# beside the units' (attributes such as age) are left out of a one-mode
# matrix and named in its attribute "leftOut"; unless twoMode = TRUE, which
# reads every numeric column as a column unit.
adjacencyFrame <- function(x, twoMode = NULL) {
  isNum <- vapply(x, function(v) is.numeric(v) || is.logical(v), NA)
  rows <- NULL
  named <- !identical(attr(x, "row.names"), seq_len(nrow(x))) && nrow(x) > 0L
  withAttributes <- if (!isTRUE(twoMode)) unitColumns(x, isNum, named)
  if (all(isNum) && nrow(x) == ncol(x) && ncol(x) > 0L && named) {
    rows <- rownames(x)
    values <- x
  } else if (ncol(x) >= 2L && !isNum[1] && all(isNum[-1]) && nrow(x) == ncol(x) - 1L) {
    rows <- as.character(x[[1]])
    values <- x[-1]
  } else if (!is.null(withAttributes)) {
    m <- frameMatrix(x[withAttributes$columns], withAttributes$rows)
    dimnames(m) <- list(withAttributes$rows, withAttributes$rows)
    attr(m, "leftOut") <- withAttributes$leftOut
    return(m)
  } else if (!all(c("from", "to") %in% names(x)) && ncol(x) > 0L) {
    # Rectangular: rows and columns are different units (a two-mode network
    # such as an affiliation matrix read with read.csv(file, row.names = 1)).
    if (all(isNum) && named) return(frameMatrix(x, rownames(x)))
    if (ncol(x) >= 2L && !isNum[1] && all(isNum[-1]) && !anyDuplicated(x[[1]]) && !anyNA(x[[1]])) {
      return(frameMatrix(x[-1], as.character(x[[1]])))
    }
  }
  if (is.null(rows)) return(NULL)
  cols <- names(values)
  # read.csv() turns "Laura Mandeville" into "Laura.Mandeville" unless
  # check.names = FALSE: match such column names too.
  j <- match(rows, cols)
  if (anyNA(j)) j <- match(make.names(rows, unique = TRUE), cols)
  if (anyNA(j) || anyDuplicated(j)) return(NULL)
  m <- as.matrix(values[j])
  storage.mode(m) <- "double"
  dimnames(m) <- list(rows, rows)
  m
}

# An adjacency data frame with further columns (unit attributes): its unit
# names (row names, or a first column of text) each name one numeric column.
# -> the unit names, the columns in their order and the names of the other
# columns; NULL when the frame is not one.
unitColumns <- function(x, isNum, named) {
  if (ncol(x) < 2L || nrow(x) < 2L || all(c("from", "to") %in% names(x))) return(NULL)
  nameColumn <- !isNum[1] && !anyNA(x[[1]]) && !anyDuplicated(x[[1]])
  if (!nameColumn && !named) return(NULL)
  rows <- if (nameColumn) as.character(x[[1]]) else rownames(x)
  cols <- names(x)
  j <- match(rows, cols)
  if (anyNA(j)) j <- match(make.names(rows, unique = TRUE), cols)
  if (anyNA(j) || anyDuplicated(j) || !all(isNum[j])) return(NULL)
  others <- setdiff(seq_along(cols), c(j, if (nameColumn) 1L))
  # Numeric columns beyond the units' as many as theirs or more: rather the
  # column units of a two-mode network.
  if (!length(others) || sum(isNum[others]) >= length(j)) return(NULL)
  list(rows = rows, columns = j, leftOut = cols[others])
}

# The matrix of an adjacency data frame, after a note on the attribute
# columns it left out.
noteLeftOutColumns <- function(m) {
  left <- attr(m, "leftOut")
  if (is.null(left)) return(m)
  attr(m, "leftOut") <- NULL
  message("'network' is read as an adjacency matrix of ", nrow(m), " units, whose names name its ",
          "rows and columns; the column", if (length(left) > 1L) "s", " ", showNames(left, 5),
          if (length(left) > 1L) " name no unit and are" else " names no unit and is",
          " left out (give twoMode = TRUE to read every numeric column as a unit of a second mode)")
  m
}

# The numeric columns of a data frame as a double matrix named by `rows`
# and the column names.
frameMatrix <- function(values, rows) {
  m <- as.matrix(values)
  storage.mode(m) <- "double"
  dimnames(m) <- list(rows, names(values))
  m
}

matrixListToArray <- function(x) {
  if (length(x) == 0L) stop("'network' is an empty list; give one matrix per relation", call. = FALSE)
  x <- lapply(x, function(m) if (inherits(m, "Matrix")) as.matrix(m) else m)
  ok <- vapply(x, function(m) (is.numeric(m) || is.logical(m)) && length(dim(m)) == 2L, NA)
  if (!all(ok)) {
    bad <- which(!ok)[1]
    stop("every element of a network list must be a numeric matrix (one per ",
         "relation); element ", bad, " is ", describeObject(x[[bad]]), call. = FALSE)
  }
  d <- dim(x[[1]])
  same <- vapply(x, function(m) identical(dim(m), d), NA)
  if (!all(same)) {
    bad <- which(!same)[1]
    stop("all matrices of a network list must have the same dimensions; element 1 is ",
         d[1], " x ", d[2], ", element ", bad, " is ", paste(dim(x[[bad]]), collapse = " x "),
         call. = FALSE)
  }
  dn <- dimnames(x[[1]]) %||% list(NULL, NULL)
  x <- stats::setNames(lapply(seq_along(x), function(l) alignToNames(x[[l]], dn, l)), names(x))
  A <- array(unlist(lapply(x, as.double), use.names = FALSE), c(d, length(x)))
  dimnames(A) <- list(dn[[1]], dn[[2]], names(x))
  A
}

# Element l of a network list with its rows and columns in the order of the
# names dn of the first element (when both are named); refused when it
# names other units.
alignToNames <- function(m, dn, l) {
  mdn <- dimnames(m)
  for (side in 1:2) {
    own <- mdn[[side]]; ref <- dn[[side]]
    if (is.null(own) || is.null(ref) || identical(own, ref)) next
    pos <- match(ref, own)
    if (anyNA(pos) || anyDuplicated(own) || anyDuplicated(ref)) {
      stop("element ", l, " of the network list names its ", c("rows", "columns")[side],
           " differently from element 1 (", showNames(own), " against ", showNames(ref),
           "); the relations of a network must be on the same units", call. = FALSE)
    }
    m <- if (side == 1L) m[pos, , drop = FALSE] else m[, pos, drop = FALSE]
  }
  m
}

# A few names, quoted, for messages.
showNames <- function(x, n = 3L) {
  paste0(paste0("'", utils::head(x, n), "'", collapse = ", "), if (length(x) > n) ", ...")
}

# The column order that puts the columns of a one-mode network in the order
# of its rows, matched by name; NULL when they are in that order already or
# one side has no names. Row and column names that are not the same set are
# refused: a one-mode network names each unit as a row and as a column.
columnOrder <- function(dn) {
  r <- dn[[1]]; cl <- dn[[2]]
  if (is.null(r) || is.null(cl) || identical(r, cl)) return(NULL)
  j <- match(r, cl)
  if (length(r) == length(cl) && !anyNA(j) && !anyDuplicated(r) && !anyDuplicated(cl)) return(j)
  if (length(r) == length(cl) && setequal(r, cl)) {
    stop("'network' repeats unit names among its rows or columns, so its columns cannot be matched ",
         "to its rows by name; give each unit one name", call. = FALSE)
  }
  stop("'network' is square but its row and column names differ (rows ", showNames(r),
       "; columns ", showNames(cl), "): a one-mode network names each unit as a row and as a ",
       "column. If the rows and the columns are different units, fit it as a two-mode network ",
       "with twoMode = TRUE; if they are the same units in the same order, give the columns ",
       "the row names (colnames(x) <- rownames(x))", call. = FALSE)
}

# The columns of a matrix or array (of a network or its weights) in the
# order j.
permuteColumns <- function(x, j) {
  if (length(dim(x)) == 3L) x[, j, , drop = FALSE] else x[, j, drop = FALSE]
}

# Unit names in the order a set of edge-list columns implies: factor levels,
# numbers in numeric order, otherwise sorted names.
unitsOf <- function(...) {
  v <- list(...)
  if (all(vapply(v, is.factor, NA))) unique(unlist(lapply(v, levels)))
  else if (all(vapply(v, is.numeric, NA))) as.character(sort(unique(unlist(v))))
  else sort(unique(unlist(lapply(v, as.character))))
}

# The number of units an edge list's two end columns name, as unitsOf()
# lists them (factor levels count, with or without ties), without sorting.
edgeUnitCount <- function(from, to) {
  if (is.factor(from) && is.factor(to)) return(length(unique(c(levels(from), levels(to)))))
  length(unique(c(as.character(from), as.character(to))))
}

# The units named by 'vertices': a vector of names, or a data frame with the
# names in its first column (as igraph::graph_from_data_frame() takes it; for
# a two-mode network a logical column 'type' marks the column units).
vertexNames <- function(vertices, twoMode) {
  if (is.data.frame(vertices)) {
    if (!ncol(vertices)) stop("'vertices' has no columns; its first column names the units", call. = FALSE)
    names <- as.character(vertices[[1]])
    if (twoMode) {
      type <- vertices[["type"]]
      if (!is.logical(type) || anyNA(type)) {
        stop("for a two-mode network 'vertices' needs a logical column 'type' (TRUE for the ",
             "column units), or give a list of the row and the column names", call. = FALSE)
      }
      return(list(rows = names[!type], cols = names[type]))
    }
  } else if (is.list(vertices)) {
    if (!twoMode || length(vertices) != 2L) {
      stop("'vertices' as a list must hold two vectors of names, the rows and the columns of a ",
           "two-mode network", call. = FALSE)
    }
    return(list(rows = as.character(vertices[[1]]), cols = as.character(vertices[[2]])))
  } else {
    names <- as.character(vertices)
  }
  if (anyNA(names) || anyDuplicated(names)) stop("'vertices' holds NA or repeated names", call. = FALSE)
  if (twoMode) {
    stop("for a two-mode network give 'vertices' as a list of the row and the column names, or a ",
         "data frame with a logical column 'type'", call. = FALSE)
  }
  list(rows = names, cols = names)
}

# Edge list -> array; missing ties are 0 and repeated ties add up.
edgeListToArray <- function(x, twoMode = FALSE, read = readOptions(), units = NULL) {
  ties <- edgeListTies(x, twoMode, read, units)
  nr <- length(ties$units$rows); nc <- length(ties$units$cols)
  A <- array(0, c(nr, nc, max(1L, length(ties$relNames))),
             dimnames = list(ties$units$rows, ties$units$cols, ties$relNames))
  cell <- ties$i + (ties$j - 1) * nr + (ties$rel - 1) * nr * nc
  if (length(cell)) {
    sums <- rowsum(ties$value, cell)
    A[as.numeric(rownames(sums))] <- sums[, 1]
  }
  A
}

# Edge list -> its ties: row unit i, column unit j and relation rel (from 1),
# value, with the units and the relation names; a tie listed more than once
# is listed more than once here too.
edgeListTies <- function(x, twoMode = FALSE, read = readOptions(), units = NULL) {
  nm <- names(x)
  ends <- edgeEnds(nm, read$ends)
  # NA: twoMode not given (read one-mode, with a note when the ends look like two modes).
  twoModeGiven <- !is.na(twoMode)
  twoMode <- isTRUE(twoMode)
  if (!all(ends %in% nm)) {
    isNum <- vapply(x, is.numeric, NA)
    stop("'network' is a data frame but neither an edge list nor an adjacency matrix: an edge ",
         "list needs the columns ", paste0("'", ends, "'", collapse = " and "),
         " (or give its columns with ends = c(\"sender\", \"receiver\")); an adjacency matrix is ",
         "square and numeric, with its unit names as row names matching the column names or ",
         "in its first column. This one has the columns ",
         paste0("'", utils::head(nm, 6), "'", collapse = ", "), if (length(nm) > 6L) ", ...",
         if (all(isNum)) paste0(" and is ", nrow(x), " x ", ncol(x)),
         if (all(isNum) && nrow(x) == ncol(x) && nrow(x) > 0L)
           " (a square numeric table without unit names: if it is an adjacency matrix, give as.matrix() of it)",
         factorHint(x), call. = FALSE)
  }
  from <- x[[ends[1]]]; to <- x[[ends[2]]]
  valueCol <- read$value
  if (!is.null(valueCol) && !valueCol %in% nm) {
    stop("'value' is \"", valueCol, "\" but the edge list has no such column; its columns are ",
         paste0("'", nm, "'", collapse = ", "), call. = FALSE)
  }
  if (is.null(valueCol) && "weight" %in% nm) valueCol <- "weight"
  weight <- if (is.null(valueCol)) rep(1, nrow(x)) else x[[valueCol]]
  if (!is.numeric(weight) && !is.logical(weight)) {
    stop("the '", valueCol, "' column of an edge list must be numeric", call. = FALSE)
  }
  if (anyNA(from) || anyNA(to)) {
    stop("the '", ends[1], "' and '", ends[2], "' columns must not hold NA", call. = FALSE)
  }
  if (is.null(units) && !twoMode) noteEdgeReading(from, to, read, ends, guessModes = !twoModeGiven)
  if (!read$directed) {
    if (twoMode) {
      # Ties of an undirected two-mode network may be listed either way round.
      colUnits <- if (!is.null(units)) units$cols else if (!is.null(read$vertices)) vertexNames(read$vertices, TRUE)$cols
      if (!is.null(colUnits)) {
        flip <- as.character(from) %in% colUnits
        tmp <- from[flip]; from[flip] <- to[flip]; to[flip] <- tmp
      }
    } else {
      # An undirected tie fills both cells (a self-tie its one cell).
      back <- as.character(from) != as.character(to)
      from0 <- from
      from <- unlist(list(from, to[back])); to <- unlist(list(to, from0[back]))
      x <- x[c(seq_len(nrow(x)), which(back)), , drop = FALSE]
      weight <- c(weight, weight[back])
    }
  }
  if (is.null(units)) {
    units <- if (!is.null(read$vertices)) vertexNames(read$vertices, twoMode)
             else if (twoMode) list(rows = unitsOf(from), cols = unitsOf(to))
             else { u <- unitsOf(from, to); list(rows = u, cols = u) }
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
    rel <- rep(1L, length(from))
  }
  i <- match(as.character(from), units$rows)
  j <- match(as.character(to), units$cols)
  if (anyNA(i) || anyNA(j)) {
    unknown <- unique(c(as.character(from)[is.na(i)], as.character(to)[is.na(j)]))
    stop("the edge list names units that are not in ", if (is.null(read$vertices)) "the network"
         else "'vertices'", ": ", paste0("'", utils::head(unknown, 5), "'", collapse = ", "),
         if (length(unknown) > 5L) ", ...", call. = FALSE)
  }
  list(i = i, j = j, rel = rel, value = as.double(weight), units = units, relNames = relNames)
}

# The columns of an edge list's two ends: those of 'ends', or when the
# default from/to are not there the source/target of networkx and Gephi.
edgeEnds <- function(nm, ends) {
  if (identical(ends, c("from", "to")) && !all(ends %in% nm) && all(c("source", "target") %in% nm)) {
    return(c("source", "target"))
  }
  ends
}

# What a one-mode edge list was read as, when the reading may not be what
# was meant: a note when no unit both sends and receives (two kinds of
# units, as in a two-mode edge list), else, when 'directed' was left at
# its default, when no pair of units is listed both ways (as an undirected
# edge list lists its ties).
noteEdgeReading <- function(from, to, read, ends, guessModes = TRUE) {
  from <- as.character(from); to <- as.character(to)
  if (!length(from)) return(invisible())
  if (guessModes && is.null(read$vertices) && !any(from %in% to)) {
    message("no unit of the edge list both sends and receives a tie: it is read as a one-mode ",
            "network of ", length(unique(c(from, to))), " units. If '", ends[1], "' and '", ends[2],
            "' hold two kinds of units (such as people and the events they attend), give ",
            "twoMode = TRUE to fit a two-mode network")
    return(invisible())
  }
  if (!read$directed || isTRUE(read$directedGiven)) return(invisible())
  apart <- from != to
  if (!any(apart)) return(invisible())
  # Each pair as one number from its units' codes.
  u <- unique(c(from, to))
  i <- match(from[apart], u); j <- match(to[apart], u)
  n <- as.double(length(u))
  if (!any(((j - 1) * n + i) %in% ((i - 1) * n + j))) {
    message("no pair of units is listed both ways in the edge list (as an undirected edge list ",
            "lists its ties): it is read as directed, each tie filling one cell, as ",
            "igraph::graph_from_data_frame() reads it. Give directed = FALSE if the ties are ",
            "undirected (each then fills both cells), or directed = TRUE to keep this reading")
  }
  invisible()
}

# For a data frame refused as a network: the columns that are factors or
# text among otherwise numeric ones (an adjacency matrix read with its
# numbers as text or factors).
factorHint <- function(x) {
  isNum <- vapply(x, function(v) is.numeric(v) || is.logical(v), NA)
  # A column of text that holds the unit names (the column names) is no
  # column of values.
  holdsNames <- vapply(x, function(v) {
    v <- as.character(v)
    !anyNA(v) && length(v) > 0L && (all(v %in% names(x)) || all(make.names(v) %in% names(x)))
  }, NA)
  bad <- names(x)[!isNum & !holdsNames]
  # A first column of text may hold the unit names.
  if (ncol(x) && !isNum[1] && !holdsNames[1] && identical(attr(x, "row.names"), seq_len(nrow(x)))) bad <- bad[-1]
  if (!length(bad) && any(holdsNames[-1])) {
    return(paste0(". Column '", names(x)[-1][holdsNames[-1]][1], "' holds the unit names: put it first, ",
                  "or make it the row names"))
  }
  if (!length(bad) || length(bad) == ncol(x)) return("")
  paste0(". Column", if (length(bad) > 1L) "s", " ", showNames(bad, 5), if (length(bad) > 1L) " are" else " is",
         " not numeric (", class(x[[bad[1]]])[1], "): an adjacency matrix needs numbers; convert ",
         "with as.numeric(as.character(x$", bad[1], "))")
}

# The edge attribute that holds the tie values: the one named, else 'weight'
# when there is one, else none (every tie 1).
edgeValueAttribute <- function(value, attributes, what) {
  if (is.null(value)) {
    if ("weight" %in% attributes) return("weight")
    others <- setdiff(attributes, c("relation", "na"))
    if (length(others)) {
      message("the ", what, " has the edge attribute", if (length(others) > 1L) "s", " ",
              paste0("'", others, "'", collapse = ", "), " but none named 'weight': every tie is ",
              "read as 1; give value = \"", others[1], "\" to read the tie values from '", others[1], "'")
    }
    return(NULL)
  }
  if (!value %in% attributes) {
    stop("'value' is \"", value, "\" but the ", what, " has no such edge attribute; ",
         if (length(attributes)) paste0("its edge attributes are ", paste0("'", attributes, "'", collapse = ", "))
         else "it has no edge attributes", call. = FALSE)
  }
  value
}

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

# The prepared network: the embedding handed to the native routines plus what
# the methods need to show results in the user's terms.
prepareNetwork <- function(network, weights = NULL, twoMode = NULL, modes = NULL,
                           read = readOptions(), naRm = FALSE) {
  if (!is.null(twoMode) && !(is.logical(twoMode) && length(twoMode) == 1L && !is.na(twoMode))) {
    stop("'twoMode' must be NULL, TRUE or FALSE", call. = FALSE)
  }
  force(read)
  conv <- asNetworkArray(network, twoMode, read)
  A <- conv$A
  conv$A <- NULL # drop the list's reference: naming an array made here then copies nothing
  # Each step over a large network takes a while in one uninterruptible
  # internal call: let a pending interrupt through after each.
  allowInterrupt()
  d <- dim(A)
  if (any(d == 0L)) stop("'network' has no units or no relations (dimensions ",
                         paste(d, collapse = " x "), ")", call. = FALSE)
  twoMode <- resolveTwoMode(d, twoMode, conv$twoMode, modes)
  if (!twoMode) {
    # Columns named like the rows in another order: put them in the rows'
    # order, and weights given in the network's layout with them.
    j <- columnOrder(dimnames(A))
    if (!is.null(j)) {
      A <- permuteColumns(A, j)
      if (length(dim(weights)) %in% 2:3) weights <- permuteColumns(weights, j)
    }
  }
  checkMissing(A, naRm)
  checkCellValues(A, naRm)
  allowInterrupt()
  dn <- dimnames(A) %||% list(NULL, NULL, NULL)
  weights <- alignWeightNames(weights, dn)
  # A one-mode network names each unit once: names on one side only name
  # the other side too.
  if (!twoMode) dn[1:2] <- list(dn[[1]] %||% dn[[2]], dn[[2]] %||% dn[[1]])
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

  checkUniqueNames(rowNames, colNames, twoMode)
  layout <- unitModes(d, twoMode, modes, rowNames, colNames, dnames)
  if (twoMode) {
    n1 <- d[1]; n2 <- d[2]; N <- n1 + n2
    M <- array(0, c(N, N, d[3]))
    Wm <- array(0, c(N, N, d[3]))
    M[seq_len(n1), n1 + seq_len(n2), ] <- A
    Wm[seq_len(n1), n1 + seq_len(n2), ] <- W
  } else {
    # The native routines ignore dimnames: M and W share the named arrays.
    M <- A; Wm <- W
  }
  nUnits <- layout$nUnits; modeNames <- layout$modeNames; unitNames <- layout$unitNames
  markMissing(list(M = M, W = Wm, A = A, weights = W, nUnits = as.integer(nUnits), modeNames = modeNames,
                   unitNames = unitNames, relNames = relNames, twoMode = twoMode))
}

# Each unit is named once within its mode (its groups, predict() and
# augment() match units by name).
checkUniqueNames <- function(rowNames, colNames, twoMode) {
  for (side in if (twoMode) list(rowNames, colNames) else list(rowNames)) {
    if (anyDuplicated(side)) {
      stop("'network' names unit '", side[anyDuplicated(side)], "' twice; give each unit one name ",
           "(make.unique() makes names unique)", call. = FALSE)
    }
  }
}

# Infinite cells, cells whose squares overflow a double (the criterion sums
# them) and relations without an observed cell are refused.
checkCellValues <- function(A, naRm) {
  if (isTRUE(naRm) && anyNA(A)) {
    d <- dim(A)
    observed <- vapply(seq_len(d[3]), function(l) !all(is.na(A[, , l])), NA)
    if (!any(observed)) stop("'network' has no observed cell: every cell is NA", call. = FALSE)
    if (!all(observed)) {
      rel <- dimnames(A)[[3]] %||% as.character(seq_len(d[3]))
      stop("relation '", rel[!observed][1], "' of 'network' has no observed cell (all NA); ",
           "leave it out of the network", call. = FALSE)
    }
  }
  # min() and max() see NA, NaN and infinite values without a temporary copy;
  # only a network that has some looks for infinite ones.
  low <- min(A, na.rm = isTRUE(naRm)); high <- max(A, na.rm = isTRUE(naRm))
  if (!all(is.finite(c(low, high))) && any(is.infinite(A))) {
    stop("'network' holds infinite values", call. = FALSE)
  }
  checkMagnitude(max(abs(c(low, high)), na.rm = TRUE), length(A))
}

# The largest tie magnitude a network of `cells` cells may hold: its squared
# deviations, summed over all cells, must stay below the largest double.
checkMagnitude <- function(top, cells) {
  limit <- sqrt(.Machine$double.xmax / max(1, 4 * cells))
  if (is.finite(top) && top > limit) {
    stop("'network' holds values of magnitude up to ", format(top, digits = 3), ", whose squares ",
         "summed over its ", format(cells, big.mark = ","), " cells overflow a double (the limit ",
         "here is about ", format(limit, digits = 3), "); rescale the values (for example divide ",
         "them by ", format(10^ceiling(log10(top / limit)), digits = 3), ", or fit log1p() of them)",
         call. = FALSE)
  }
}

# Whether a network of dimensions d is two-mode (the argument, else what its
# form implies, else whether it is rectangular), checked against its shape.
resolveTwoMode <- function(d, twoMode, implied, modes) {
  if (is.null(twoMode)) twoMode <- if (is.na(implied)) d[1] != d[2] else implied
  if (!twoMode && d[1] != d[2]) {
    stop("a one-mode network must be square; this one is ", d[1], " x ", d[2],
         " (a rectangular matrix is fitted as a two-mode network: leave ",
         "'twoMode' at NULL or set it to TRUE)", call. = FALSE)
  }
  if (twoMode && !is.null(modes)) stop("'modes' is for square multi-mode networks; ",
                                       "a two-mode network has its modes in its rows and columns", call. = FALSE)
  twoMode
}

# The modes of the fit's units: their counts, names and unit names (a
# two-mode network: its rows, then its columns).
unitModes <- function(d, twoMode, modes, rowNames, colNames, dnames = c("", "", "")) {
  if (twoMode) {
    modeNames <- ifelse(nzchar(dnames[1:2]) & !is.na(dnames[1:2]), dnames[1:2], c("rows", "columns"))
    unitNames <- stats::setNames(list(rowNames, colNames), modeNames)
    return(list(nUnits = as.integer(d[1:2]), modeNames = modeNames, unitNames = unitNames))
  }
  if (is.null(modes)) modes <- d[1]
  if (!is.numeric(modes) || anyNA(modes) || any(modes < 1) || any(modes != round(modes)) ||
      sum(modes) != d[1]) {
    stop("'modes' must give the number of units of each mode (positive whole numbers ",
         "adding up to the ", d[1], " units of the network, which are ordered mode by mode)",
         call. = FALSE)
  }
  nUnits <- as.integer(modes)
  modeNames <- names(modes) %||% if (length(modes) == 1L) "units" else paste0("mode", seq_along(modes))
  ends <- cumsum(nUnits)
  unitNames <- lapply(seq_along(nUnits), function(m) rowNames[(ends[m] - nUnits[m] + 1L):ends[m]])
  list(nUnits = nUnits, modeNames = modeNames, unitNames = stats::setNames(unitNames, modeNames))
}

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
