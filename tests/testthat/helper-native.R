# Small fixtures for calling the three native routines directly.

as_cube <- function(x, n = round(sqrt(length(x))), r = 1L) {
  array(as.double(x), c(n, n, r))
}

unit_weights <- function(M) array(1, dim(M))

# Each routine with the arguments of a valid two-unit, one-group network;
# tests override what they need.
call_tarvex <- function(M = as_cube(1:4), clu = c(0L, 0L), weights = unit_weights(M),
                        nUnitsInModes = dim(M)[1], nClustersInModes = 1L,
                        diagonal = "same", borderType = "none",
                        bml = NULL, bmu = NULL, bsl = NULL, bsu = NULL) {
  .Call("_Vellorin_tarvex", M, clu, weights, nUnitsInModes, nClustersInModes,
        diagonal, borderType, bml, bmu, bsl, bsu)
}

call_means <- function(M = as_cube(1:4), clu = c(0L, 0L), nClusters = 1L,
                       nUnitsInModes = dim(M)[1], diagonal = "same",
                       borderType = "none",
                       bml = NULL, bmu = NULL, bsl = NULL, bsu = NULL) {
  .Call("_Vellorin_meanByBlocks", M, clu, nClusters, nUnitsInModes, diagonal,
        borderType, bml, bmu, bsl, bsu)
}

call_crit <- function(M = as_cube(1:4), clu = c(0L, 0L), weights = unit_weights(M),
                      nClusters = 1L, nUnitsInModes = dim(M)[1],
                      diagonal = "same", borderType = "none",
                      bml = NULL, bmu = NULL, bsl = NULL, bsu = NULL) {
  .Call("_Vellorin_critFunction", M, clu, weights, nClusters, nUnitsInModes,
        diagonal, borderType, bml, bmu, bsl, bsu)
}

# The condition an expression raises (NULL when it raises none).
native_condition <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

expect_native_error <- function(expr, message, class = NULL) {
  cond <- native_condition(expr)
  expect_false(is.null(cond), info = message)
  if (is.null(cond)) return(invisible())
  expect_identical(conditionMessage(cond), message)
  if (!is.null(class)) expect_identical(class(cond)[1], class)
}
