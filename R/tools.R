#' Adjusted Rand index of two partitions
#'
#' Compares two partitions of the same units: 1 when they agree up to the
#' numbering of the groups, about 0 when they agree no more than chance would.
#'
#' @param x,y Two partitions: vectors of group labels of the same length
#'   (numbers, characters or factors), igraph `communities` objects (such as
#'   [igraph::cluster_louvain()] returns), lists with one such vector per
#'   mode (compared over all units of all modes, each mode's groups kept
#'   apart), or `"vellorin"` fits. When both give unit names (a fit of a
#'   named network, a named vector, communities of a graph with vertex
#'   names), the units are matched by name: both must name the same units,
#'   each once. Otherwise the units are matched by position.
#' @details `partitionARI()` is the same function under a name no other package
#' uses: package \pkg{mclust} has an `adjustedRandIndex()` of its own, which
#' matches units by position only, and attaching \pkg{mclust} after
#' Vellorin masks this one (a note then says so). Call `partitionARI()`, or
#' `Vellorin::adjustedRandIndex()`, where both packages are attached.
#' @return One number. When both partitions put all units in one group, or
#'   every unit in a group of its own, the index is 1.
#' @examples
#' baker <- vellorinNetwork("baker")
#' fit2 <- fitBlockmodel(baker, k = 2, nstart = 20, seed = 1)
#' fit3 <- fitBlockmodel(baker, k = 3, nstart = 20, seed = 1)
#' adjustedRandIndex(fit2, fit3)
#' adjustedRandIndex(c(1, 1, 2, 2), c("a", "a", "b", "b"))
#' # Matched by name: the same partition in another order.
#' truth <- c(a = 1, b = 1, c = 2, d = 2)
#' partitionARI(truth, rev(truth))
#' @export
adjustedRandIndex <- function(x, y) {
  x <- partitionModes(x, "x"); y <- partitionModes(y, "y")
  if (length(x) == length(y)) {
    y <- Map(function(a, b, m) {
      mode <- if (length(x) > 1L) paste0(" (mode ", m, ")") else ""
      matchByNames(a, b, paste0("x", mode), paste0("y", mode))
    }, x, y, seq_along(x))
  }
  x <- flatPartition(x); y <- flatPartition(y)
  if (length(x) != length(y)) {
    stop("the two partitions have different numbers of units (", length(x), " and ", length(y), ")",
         call. = FALSE)
  }
  if (!length(x)) stop("the partitions are empty", call. = FALSE)
  tab <- table(x, y)
  choose2 <- function(v) v * (v - 1) / 2
  sumCells <- sum(choose2(tab))
  a <- sum(choose2(rowSums(tab))); b <- sum(choose2(colSums(tab)))
  expected <- a * b / choose2(length(x))
  if (length(x) < 2L) return(1)
  maxIndex <- (a + b) / 2
  if (maxIndex == expected) return(1)
  (sumCells - expected) / (maxIndex - expected)
}

#' @rdname adjustedRandIndex
#' @export
partitionARI <- function(x, y) adjustedRandIndex(x, y)

# A partition for adjustedRandIndex() -> list with one label vector per mode
# (names kept, so that the modes can be matched by unit name).
partitionModes <- function(p, name) {
  if (inherits(p, "vellorin")) p <- p$partition
  p <- if (is.list(p) && !inherits(p, "communities")) lapply(p, labelVector) else list(labelVector(p))
  ok <- vapply(p, function(v) is.atomic(v) && !is.null(v), NA)
  if (!length(p) || !all(ok)) {
    stop("'", name, "' must be a partition (a vector of group labels, an igraph communities ",
         "object, a fit, or a list with one vector per mode)", call. = FALSE)
  }
  if (any(vapply(p, anyNA, NA))) stop("'", name, "' holds NA", call. = FALSE)
  p
}

# The modes' labels as one vector, each mode's groups kept apart.
flatPartition <- function(p) {
  if (length(p) == 1L) return(as.character(p[[1]]))
  unlist(Map(function(v, m) paste(m, as.character(v), sep = "\r"), p, seq_along(p)), use.names = FALSE)
}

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

#' The networks that come with the package
#'
#' Reads one of the two bundled networks as a numeric matrix with unit names.
#'
#' * `"baker"`: citations among 20 social-work journals (Baker 1992), a
#'   valued one-mode network; cell (i, j) counts citations in journal i of
#'   journal j, the diagonal holds self-citations.
#' * `"notes_borrowing"`: a small valued one-mode network of note borrowing
#'   among 13 units (`s1` to `s13`).
#'
#' The CSV files are in the package's `extdata` directory
#' (`system.file("extdata", package = "Vellorin")`); `data(baker)` and
#' `data(notes_borrowing)` read them too, and `data(package = "Vellorin")`
#' lists them.
#'
#' @aliases baker notes_borrowing
#' @param name `"baker"` or `"notes_borrowing"`.
#' @return A square numeric matrix with row and column names.
#' @references Baker, D. R. (1992). A structural analysis of social work
#'   journal network: 1985-1986. *Journal of Social Service Research*, 15(3-4),
#'   153-168.
#' @examples
#' baker <- vellorinNetwork("baker")
#' dim(baker)
#' baker[1:5, 1:5]
#' @export
vellorinNetwork <- function(name = c("baker", "notes_borrowing")) {
  name <- match.arg(name)
  file <- system.file("extdata", paste0(name, ".csv"), package = "Vellorin")
  as.matrix(utils::read.csv(file, row.names = 1, check.names = FALSE))
}
