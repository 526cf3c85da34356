# The prepared dense network: the embedding handed to the native routines, its
# two-mode layout, its modes and unit names.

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
