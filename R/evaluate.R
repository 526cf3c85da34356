#' Score a given partition: block means and criterion
#'
#' Computes, without any optimisation, the block means and the criterion of a
#' partition you already have, for the same networks and options as
#' [fitBlockmodel()]. `evaluatePartition()` returns a `"vellorin"` object, so
#' `print()`, `summary()`, `plot()`, `fitted()` and the accessors work on it;
#' `partitionMeans()` and `partitionCriterion()` return just the block means or
#' just the criterion.
#'
#' The engine is chosen as [fitBlockmodel()] chooses it (see its section
#' Engines): a network held by its ties (a sparse matrix of package
#' \pkg{Matrix}, an edge list, an igraph graph or a network object) that is
#' large or sparse is scored by the sparse engine from its ties alone, never
#' made dense, so a partition of a network of millions of units can be
#' scored in about the time of one sweep. The sparse engine's sums run in
#' another order than the dense engine's: criteria agree to about 12
#' significant digits.
#'
#' @inheritParams fitBlockmodel
#' @param partition The partition: the group of each unit numbered from 1
#'   within its mode; a vector for a one-mode network, a list with one vector
#'   per mode otherwise, or a `"vellorin"` fit (its partition is used). A
#'   vector with names is matched to the units by name (each unit named
#'   once); one without names is read in the units' order.
#' @param k The number of groups (one number, or one per mode). Default: the
#'   largest group number of each mode.
#' @return `evaluatePartition()`: an object of class `"vellorin"` (see
#'   [fitBlockmodel()]) with `nstart` 0 and `criteria` empty.
#'   `partitionMeans()`: the block means array. `partitionCriterion()`: the
#'   criterion, one number.
#' @examples
#' baker <- vellorinNetwork("baker")
#' groups <- ifelse(colnames(baker) %in% c("CW", "SCW", "SSR", "SW"), 1, 2)
#' evaluatePartition(baker, groups)
#' partitionCriterion(baker, groups)
#' partitionMeans(baker, groups, diagonal = "same")
#' @export
evaluatePartition <- function(network, partition, k = NULL, weights = NULL,
                              diagonal = "ignore", bounds = NULL,
                              twoMode = NULL, modes = NULL, na.rm = FALSE,
                              relations = "last", value = NULL, vertices = NULL,
                              directed = TRUE, ends = c("from", "to"),
                              engine = c("auto", "dense", "sparse")) {
  cl <- match.call()
  settings <- callSettings(diagonal, bounds)
  read <- readOptions(relations, value, vertices, directed, ends, directedGiven = !missing(directed))
  net <- networkFor(network, weights, twoMode, modes, read, na.rm,
                    if (missing(engine)) "auto" else engine, what = "evaluatePartition", plan = NULL)
  if (inherits(partition, "vellorin")) partition <- partition$partition
  if (is.null(partition)) stop("give a 'partition'", call. = FALSE)
  p <- checkStarts(partition, net, single = TRUE)
  if (is.null(k)) k <- vapply(p[[1]], max, 1L)
  k <- checkK(k, net)
  p <- checkStartGroups(p, k, net, allowEmpty = TRUE, what = "'partition'")[[1]]
  s <- settingsFor(settings, net, k)
  clu <- nativeGroups(p, k)
  buildFit(net, clu, s, evaluationRecord(engineOf(net)$criterion(net, clu, s)), call = cl)
}

#' @rdname evaluatePartition
#' @param ... Further arguments of `evaluatePartition()`.
#' @export
partitionMeans <- function(network, partition, ...) {
  evaluatePartition(network, partition, ...)$blockMeans
}

#' @rdname evaluatePartition
#' @export
partitionCriterion <- function(network, partition, ...) {
  evaluatePartition(network, partition, ...)$criterion
}

