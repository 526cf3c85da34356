# Partitions as users hold them (label vectors of numbers, characters or
# factors, igraph communities, fits, lists with one vector per mode), read
# into one form and matched to units by their names.

# One mode's partition as a vector of labels: an igraph communities object
# gives its membership, named by the vertex names when the graph has them.
labelVector <- function(g) {
  if (inherits(g, "communities")) {
    m <- g$membership
    if (is.null(m)) stop("an igraph communities object without a membership is not a partition", call. = FALSE)
    nm <- g$names
    return(stats::setNames(as.integer(m), if (length(nm) == length(m)) nm))
  }
  g
}

# Whether a vector of labels has names for its units (not all empty).
hasUnitNames <- function(g) {
  nm <- names(g)
  !is.null(nm) && !all(is.na(nm) | !nzchar(nm))
}

# Group labels of any kind -> group numbers from 1, names kept: numbers stay
# as they are, factors give their level numbers, characters the number of
# their label among the sorted labels (whole numbers written as text are
# read as those numbers).
groupNumbers <- function(g) {
  if (is.character(g)) {
    num <- suppressWarnings(as.numeric(g))
    g <- if (!anyNA(num[!is.na(g)]) && all(num[!is.na(g)] == round(num[!is.na(g)])))
      stats::setNames(num, names(g)) else factor(g)
  }
  if (is.factor(g)) g <- stats::setNames(as.integer(g), names(g))
  g
}

# Puts labelled vector y in the order of the names of x when both have unit
# names (as matchUnits() puts a partition in the order of the network's
# units); the names must be the same set, each once.
matchByNames <- function(x, y, nameX, nameY) {
  if (!hasUnitNames(x) || !hasUnitNames(y)) return(y)
  nx <- names(x)
  if (identical(nx, names(y))) return(y)
  if (anyNA(nx) || any(!nzchar(nx))) {
    stop("'", nameX, "' names some units but not all; name every unit or none", call. = FALSE)
  }
  if (anyDuplicated(nx)) stop("'", nameX, "' names unit '", nx[anyDuplicated(nx)], "' twice", call. = FALSE)
  matchUnits(y, nx, paste0("'", nameY, "'"), other = paste0("'", nameX, "' (partitions with names are matched by name)"))
}
