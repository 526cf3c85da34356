# The native network of the sparse engine (a handle of VellorinCore), built
# once per R process from a prepared sparse network.

# The engine's network of a prepared sparse network, built once per R
# process: `handle` travels to parallel workers as ties, and each worker
# builds its own network the first time it needs it.
sparseEngineNetwork <- function(net) {
  env <- new.env(parent = emptyenv())
  env$args <- list(N = net$N, nUnits = net$nUnits, R = net$R, rows = net$ties$rows,
                   cols = net$ties$cols, relation = net$ties$relation, values = net$ties$values,
                   weights = net$tieWeights, absent = net$absent, missing = net$nMissing > 0,
                   defaults = net$missingDefaults)
  env$handle <- NULL
  env
}

sparseHandle <- function(engine) {
  if (is.null(engine$handle) || !VellorinCore::sparseHandleValid(engine$handle)) {
    engine$handle <- inPackageWords(do.call(VellorinCore::sparseNetworkHandle, engine$args),
                                    "the sparse engine, building its network,")
  }
  engine$handle
}
