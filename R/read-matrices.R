# Reading a network given as a matrix, a 3-d array or a list of matrices
# (one per relation) as one double rows x cols x relations array.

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
