# Reading a network given as an adjacency data frame.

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
