# Reading a network given as an edge list: its units, its ties, their values,
# and the notes on how it was read.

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
