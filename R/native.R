#' Native routines: optimisation, block means and criterion
#'
#' Thin wrappers around the package's three native routines. They take the
#' network as an N x N x R array, group numbers counted from 0 and the mode
#' layout as count vectors, exactly as the native library expects, and return
#' its results unchanged. The friendlier R interface builds on them:
#' [fitBlockmodel()] and [evaluatePartition()] check their input in R and give
#' messages in the user's terms, whereas these routines report bad input with
#' the native library's own messages.
#'
#' `tarvex()` improves one starting partition; it checks for a user interrupt
#' (Ctrl-C, Esc) between sweeps and every few thousand units within a sweep,
#' and an interrupt ends the call as R's interrupt, which
#' `tryCatch(..., interrupt = )` catches. `meanByBlocks()` gives the block means (and under
#' `"seperate"` the means of the diagonal cells) of a partition;
#' `critFunction()` its criterion. The block means that `tarvex()` returns
#' belong to the partition after its last sweep, which may differ from
#' `bestClu`; [fitBlockmodel()] therefore recomputes them for the best partition.
#'
#' @param M Numeric array, units x units x relations: the network.
#' @param clu Integer vector: the group (from 0) of each unit.
#' @param weights Numeric array shaped like `M`: the weight of each cell.
#' @param nUnitsInModes Integer vector: the number of units of each mode.
#' @param nClustersInModes Integer vector: the number of groups of each mode.
#' @param nClusters Total number of groups over all modes.
#' @param diagonal How diagonal cells are treated: `"same"`, `"ignore"` or
#'   `"seperate"` (spelled so).
#' @param borderType How bounds act on block means: `"none"`, `"inside"` or
#'   `"outside"`.
#' @param bordersMatLower,bordersMatUpper `NULL` or arrays of
#'   nClusters x nClusters x relations: bounds on block means.
#' @param bordersSeperateLower,bordersSeperateUpper `NULL` or matrices of
#'   nClusters x relations: bounds on diagonal means (diagonal `"seperate"`).
#' @return `tarvex()`: a list with `bestCf` (the best criterion), `bestClu`
#'   (the best partition) and `IM` (a block-means array).
#'   `meanByBlocks()`: a list with `meansByBlocs` and, under `"seperate"`,
#'   `meansByCluDiag`. `critFunction()`: the criterion, one number.
#' @examples
#' M <- array(c(1, 3, 2, 4), c(2, 2, 1))
#' critFunction(M, c(0L, 0L), M * 0 + 1, 1L, 2L, "same", "none")
#' @name native
NULL

# Runs a native routine and, when it fails, gives its condition the call of
# the R function that invoked it (the translation of C++ exceptions leaves it
# empty); message, classes and the rest of the condition stay as they are.
with_native_call <- function(expr, call) {
  tryCatch(expr, "C++Error" = function(e) {
    e$call <- call
    stop(e)
  })
}

#' @rdname native
#' @export
tarvex <- function(M, clu, weights, nUnitsInModes, nClustersInModes,
                   diagonal = "same", borderType = "none",
                   bordersMatLower = NULL, bordersMatUpper = NULL,
                   bordersSeperateLower = NULL, bordersSeperateUpper = NULL) {
  with_native_call(.Call("_Vellorin_tarvex", M, clu, weights, nUnitsInModes, nClustersInModes,
        diagonal, borderType, bordersMatLower, bordersMatUpper,
        bordersSeperateLower, bordersSeperateUpper, PACKAGE = "Vellorin"),
                   sys.call())
}

#' @rdname native
#' @export
meanByBlocks <- function(M, clu, nClusters, nUnitsInModes,
                         diagonal = "same", borderType = "none",
                         bordersMatLower = NULL, bordersMatUpper = NULL,
                         bordersSeperateLower = NULL,
                         bordersSeperateUpper = NULL) {
  with_native_call(.Call("_Vellorin_meanByBlocks", M, clu, nClusters, nUnitsInModes,
        diagonal, borderType, bordersMatLower, bordersMatUpper,
        bordersSeperateLower, bordersSeperateUpper, PACKAGE = "Vellorin"),
                   sys.call())
}

#' @rdname native
#' @export
critFunction <- function(M, clu, weights, nClusters, nUnitsInModes,
                         diagonal = "same", borderType = "none",
                         bordersMatLower = NULL, bordersMatUpper = NULL,
                         bordersSeperateLower = NULL,
                         bordersSeperateUpper = NULL) {
  with_native_call(.Call("_Vellorin_critFunction", M, clu, weights, nClusters, nUnitsInModes,
        diagonal, borderType, bordersMatLower, bordersMatUpper,
        bordersSeperateLower, bordersSeperateUpper, PACKAGE = "Vellorin"),
                   sys.call())
}
