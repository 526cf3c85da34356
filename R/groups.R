# The one conversion between the package's partitions (one vector per mode,
# groups numbered from 1 within the mode) and the native routines' group
# numbers (one integer vector, groups numbered from 0 over all modes).

# First native group number of each mode.
groupOffsets <- function(k) cumsum(c(0L, as.integer(k)))[seq_along(k)]

# Per-mode partition (a list of integer vectors) -> native group numbers.
nativeGroups <- function(p, k) {
  as.integer(unlist(Map(`+`, p, groupOffsets(k) - 1L), use.names = FALSE))
}

# Native group numbers -> per-mode partition, named by the units.
modeGroups <- function(clu, k, nUnits, unitNames = NULL) {
  ends <- cumsum(nUnits)
  offsets <- groupOffsets(k)
  lapply(seq_along(k), function(m) {
    p <- clu[(ends[m] - nUnits[m] + 1L):ends[m]] - offsets[m] + 1L
    names(p) <- unitNames[[m]]
    p
  })
}
