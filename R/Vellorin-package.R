#' Vellorin: k-means blockmodeling of valued networks
#'
#' Vellorin finds groups of units (people, organisations, journals, ...) whose
#' ties to every other group are as alike as possible: a k-means-like
#' blockmodel of a valued network. A network may hold several relations, and
#' its units may fall into several modes (for example people and events), each
#' with its own groups.
#'
#' Start with [fitBlockmodel()], which fits a blockmodel from many starting
#' partitions (by default seeded on a projection of the network, or given by
#' you), optionally in parallel through the `future` framework. Look at the result with `print()`, `summary()`, `plot()` and
#' `fitted()`, and take it apart with [partition()], [criterion()] and
#' [blockMeans()]. [evaluatePartition()] scores a partition that you already
#' have, [adjustedRandIndex()] compares two partitions, and
#' [plantedPartition()] simulates networks with known groups. Two real networks
#' come with the package; [vellorinNetwork()] reads them.
#'
#' The three native routines under all of this are documented in [native].
#'
#' @keywords internal
#' @useDynLib Vellorin, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom VellorinCore headersVersion
#' @importFrom stats fitted coef residuals nobs logLik deviance predict
#' @importFrom graphics plot
#' @importFrom grDevices grey.colors
"_PACKAGE"
