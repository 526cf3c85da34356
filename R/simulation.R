# Simulated dense networks with a planted partition.

#' Simulate a network with planted groups
#'
#' Draws a valued network whose units fall into known groups: each tie is its
#' block's mean plus normal noise. Useful for simulations, examples and
#' benchmarks.
#'
#' @param k The number of groups (for a two-mode network one number or one
#'   per mode).
#' @param sizes Group sizes: one number for all groups, or one per group (for
#'   a two-mode network a list with one vector per mode).
#' @param means Block means: a matrix of groups x groups (row groups x column
#'   groups for two-mode networks), used for every relation, or an array with
#'   one slice per relation. Default: in relation `l`, group `g` ties with mean
#'   1 to group `g + l - 1` (cyclically) and 0 to all others, so relation 1
#'   has cohesive groups.
#' @param noise Standard deviation of the normal noise added to every tie.
#' @param relations The number of relations (when `means` is not an array).
#' @param twoMode Simulate a two-mode network (rows and columns are different
#'   units)?
#' @return A list with `network` (a matrix for one relation, otherwise an
#'   array rows x columns x relations, with unit names) and `partition` (the
#'   planted groups: a named vector, or for two-mode networks a list with
#'   `rows` and `columns`). One-mode networks have 0 self-ties. A two-mode
#'   network with as many rows as columns is square: fit it with
#'   `fitBlockmodel(..., twoMode = TRUE)`.
#' @examples
#' set.seed(1)
#' sim <- plantedPartition(k = 3, sizes = 5, noise = 0.2)
#' fit <- fitBlockmodel(sim$network, k = 3, nstart = 10, seed = 1)
#' adjustedRandIndex(fit, sim$partition)
#' @export
plantedPartition <- function(k = 2, sizes = 10, means = NULL, noise = 0.1,
                             relations = 1, twoMode = FALSE) {
  if (!is.logical(twoMode) || length(twoMode) != 1L || is.na(twoMode)) stop("'twoMode' must be TRUE or FALSE", call. = FALSE)
  nModes <- if (twoMode) 2L else 1L
  if (!is.numeric(k) || anyNA(k) || any(k < 1) || any(k != round(k)) || !length(k) %in% c(1L, nModes)) {
    stop("'k' must be a whole number of groups of at least 1", if (twoMode) ", or one per mode", call. = FALSE)
  }
  k <- rep_len(as.integer(k), nModes)
  if (!is.list(sizes)) sizes <- rep(list(sizes), nModes)
  if (length(sizes) != nModes) stop("'sizes' must have one vector per mode", call. = FALSE)
  sizes <- Map(function(s, km) {
    if (!is.numeric(s) || anyNA(s) || any(s < 1) || any(s != round(s)) || !length(s) %in% c(1L, km)) {
      stop("'sizes' must be one whole number of at least 1, or one per group", call. = FALSE)
    }
    rep_len(as.integer(s), km)
  }, sizes, k)
  if (!is.numeric(noise) || length(noise) != 1L || is.na(noise) || noise < 0) stop("'noise' must be one number, 0 or more", call. = FALSE)
  kr <- k[1]; kc <- k[nModes]
  if (is.null(means)) {
    if (!is.numeric(relations) || length(relations) != 1L || is.na(relations) || relations < 1 ||
        relations != round(relations)) stop("'relations' must be a whole number of at least 1", call. = FALSE)
    means <- array(0, c(kr, kc, relations))
    for (l in seq_len(relations)) for (g in seq_len(kr)) means[g, (g + l - 2) %% kc + 1, l] <- 1
  } else {
    d <- dim(means)
    if (!is.numeric(means) || !(length(d) %in% 2:3) || !all(d[1:2] == c(kr, kc)) || anyNA(means)) {
      stop("'means' must be a numeric ", kr, " x ", kc, " matrix or ", kr, " x ", kc,
           " x relations array", call. = FALSE)
    }
    if (length(d) == 2L) {
      if (!missing(relations) && relations > 1) means <- array(means, c(d, relations))
      else means <- array(means, c(d, 1L))
    }
  }
  R <- dim(means)[3]
  checkPlantedMemory(sum(as.double(sizes[[1]])), sum(as.double(sizes[[nModes]])), R)
  rowGroups <- rep(seq_len(kr), sizes[[1]])
  colGroups <- rep(seq_len(kc), sizes[[nModes]])
  rowNames <- paste0(if (twoMode) "r" else "u", seq_along(rowGroups))
  colNames <- if (twoMode) paste0("c", seq_along(colGroups)) else rowNames
  A <- array(0, c(length(rowGroups), length(colGroups), R),
             dimnames = list(rowNames, colNames, if (R > 1L) paste0("R", seq_len(R))))
  for (l in seq_len(R)) {
    A[, , l] <- means[rowGroups, colGroups, l] + stats::rnorm(length(rowGroups) * length(colGroups), 0, noise)
    if (!twoMode) diag(A[, , l]) <- 0
  }
  if (R == 1L) A <- A[, , 1]
  names(rowGroups) <- rowNames; names(colGroups) <- colNames
  list(network = A,
       partition = if (twoMode) list(rows = rowGroups, columns = colGroups) else rowGroups)
}

# A dense simulated network takes three double arrays of its cells at once
# (the network, its block means and its noise): refused before allocating
# when they do not fit.
checkPlantedMemory <- function(nr, nc, R) {
  need <- 3 * 8 * nr * nc * R
  available <- memoryAvailable()
  if (!is.na(available) && need > available) {
    stop("plantedPartition() would need about ", formatBytes(need), " for a dense network of ",
         format(nr, big.mark = ",", scientific = FALSE), " x ", format(nc, big.mark = ",", scientific = FALSE),
         " units but ", formatBytes(available), " are available; give smaller 'sizes', or simulate a ",
         "large sparse network with plantedSparse()", call. = FALSE)
  }
}
