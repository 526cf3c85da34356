# Putting the columns of a one-mode network (and of its weights) in the
# order of its rows, matched by name.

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
