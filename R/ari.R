# The adjusted Rand index of two partitions, matched by unit name or position.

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
