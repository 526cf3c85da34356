# The search of a batch of starts. One native call (VellorinCore::searchBatch)
# runs every start of the batch on `threads` threads sharing the network:
# the sweeps, then exact single-unit moves (`refine`), alternated until
# neither lowers the criterion. A start's result is never worse than the
# start, and its criterion is the criterion of its partition as the engine
# computes it (critFunction() for the dense engine; over the observed cells
# for a network with missing cells, from the mask of missing.R).

diagonalCode <- function(diagonal) match(diagonal, c("same", "ignore", "seperate")) - 1L
borderCode <- function(type) match(type, c("none", "inside", "outside")) - 1L

# prob: the engine's id and search data, nUnits, k (integer per mode),
# settings (the fit's, settingsFor(): the native diagonal and bounds) and
# refine. starts: native
# group numbers, one vector per start or a matrix units x starts. Returns per start criterion (NA: none finite), key, sweeps, moves
# and seconds; best (position in starts, NA if none) and its partition.
searchStarts <- function(prob, starts, threads) {
  engines[[prob$engine]]$search(prob, starts, threads)
}
