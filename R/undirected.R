# Undirected networks: a one-mode network whose every relation, its weights
# and its missing cells are symmetric (what an undirected igraph graph, an
# undirected network object or an edge list read with directed = FALSE
# give). Its likelihoods, ICLs, logLik(), nobs() and degrees of freedom count
# each unordered pair once; the least-squares criterion does not change.

# Each engine's prepare() sets `undirected` of its network by one of these.

# From the dense arrays, natively: the relations, the weights and the mask.
denseUndirected <- function(net) {
  if (isTRUE(net$twoMode)) return(FALSE)
  VellorinCore::symmetricNetwork(net$M, net$W, net$mask)
}

# From the ties: each relation (its NA ties, the missing cells, included)
# and each relation's tie weights equal their transposes, and the weights of
# absent cells are the same both ways between two modes.
sparseUndirected <- function(net) {
  if (isTRUE(net$twoMode)) return(FALSE)
  nModes <- length(net$nUnits)
  a <- array(net$absent, c(nModes, nModes, net$R))
  if (!all(vapply(seq_len(net$R), function(l) { s <- matrix(a[, , l], nModes, nModes); all(s == t(s)) }, NA))) return(FALSE)
  rel <- net$A
  at <- rep.int(seq_along(rel), vapply(rel, function(m) length(m@x), 0L))
  all(vapply(seq_along(rel), function(l) {
    m <- rel[[l]]
    if (!symmetricPattern(m)) return(FALSE)
    if (is.null(net$tieWeights)) return(TRUE)
    m@x <- net$tieWeights[at == l]
    symmetricPattern(m)
  }, NA))
}

# A dgCMatrix equal to its transpose, entry for entry (NA equals NA).
symmetricPattern <- function(m) {
  if (nrow(m) != ncol(m)) return(FALSE)
  tm <- Matrix::t(m)
  identical(m@p, tm@p) && identical(m@i, tm@i) && identical(m@x, tm@x)
}
