#' VellorinCore: native kernels and engines for Vellorin
#'
#' The C++ headers in `inst/include/vellorin/` hold the R-free kernels of the
#' blockmodel sweep; packages use them with `LinkingTo: VellorinCore`. The R
#' functions here are thin wrappers around this package's own native
#' routines; the Vellorin package calls them, and most users never
#' need to. Routines kept for the tests, the fuzz campaign and the benchmarks
#' alone (`denseBlockMeans()`, `refineMoves()`, `sliceSquares()`,
#' `partitionKey()`, `sparseOptimise()`, `sparseMoves()`, `crossProductSum()`)
#' are not exported: they are reached as `VellorinCore:::name()`.
#'
#' @keywords internal
#' @useDynLib VellorinCore, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
