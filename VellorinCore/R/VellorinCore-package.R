#' VellorinCore: native kernels and engines for Vellorin
#'
#' The C++ headers in `inst/include/vellorin/` hold the R-free kernels of the
#' blockmodel sweep; packages use them with `LinkingTo: VellorinCore`. The R
#' functions here are thin wrappers around this package's own native
#' routines; the Vellorin package calls them, and most users never
#' need to.
#'
#' @keywords internal
#' @useDynLib VellorinCore, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
