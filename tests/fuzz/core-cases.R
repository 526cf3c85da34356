# Cases of the fuzz campaign over VellorinCore's exported routines: the
# batch search on threads and the helpers of the starts and the sparse
# engine. Every fifth case of a campaign is one of these (see makeCase()):
# a valid small call from baseProblem() with one to four of its arguments
# replaced by hostile objects or bad values, called through .Call.

coreRoutines <- c("searchBatch", "searchBatch", "searchBatch", "refineMoves", "denseBlockMeans",
                  "partitionKey", "sliceProducts", "sliceSquares", "sparseOptimise",
                  "sparseEvaluate", "crossProductSum", "sparseNetworkHandle")

# A small sparse network of the base problem (ties: its positive cells).
coreHandle <- function(p) {
  M <- abs(p$args$M)
  at <- which(M > 0, arr.ind = TRUE)
  .Call("_VellorinCore_sparseNetworkHandle", p$N, as.integer(p$units), p$R,
        as.integer(at[, 1] - 1L), as.integer(at[, 2] - 1L),
        if (p$R > 1) as.integer(at[, 3] - 1L), M[at], NULL,
        rep(1, p$R * length(p$units)^2), PACKAGE = "VellorinCore")
}

coreBounds <- function(args) {
  list(lower = args$bordersMatLower, upper = args$bordersMatUpper,
       diagLower = args$bordersSeperateLower, diagUpper = args$bordersSeperateUpper)
}

coreCall <- function(routine, p) {
  a <- p$args
  starts <- replicate(sample(1:5, 1L), a$clu, simplify = FALSE)
  dgc <- function() {
    methods::as(methods::as(Matrix::Matrix(abs(a$M[, , 1]), sparse = TRUE), "generalMatrix"),
                "CsparseMatrix")
  }
  switch(routine,
    searchBatch = list(network = if (runif(1) < 0.25) coreHandle(p) else a$M, weights = a$weights,
                       nUnits = a$nUnitsInModes, nGroups = a$nClustersInModes,
                       diagonal = a$diagonal, borderType = a$borderType, bounds = coreBounds(a),
                       starts = starts, refine = runif(1) < 0.7, threads = sample(1:4, 1L)),
    refineMoves = list(M = a$M, W = a$weights, clu = a$clu, nUnits = a$nUnitsInModes,
                       nGroups = a$nClustersInModes, diagonal = sample(0:2, 1L),
                       border = sample(0:2, 1L), lower = a$bordersMatLower,
                       upper = a$bordersMatUpper, diagLower = a$bordersSeperateLower,
                       diagUpper = a$bordersSeperateUpper, maxPasses = 100L),
    denseBlockMeans = list(M = a$M, clu = a$clu, nUnitsInModes = a$nUnitsInModes,
                           nClusters = a$nClusters, diagonal = a$diagonal),
    partitionKey = list(clu = a$clu),
    sliceProducts = list(M = a$M, l = sample.int(p$R, 1L), X = matrix(rnorm(p$N * 2), p$N),
                         Y = matrix(rnorm(p$N * 2), p$N)),
    sliceSquares = list(M = a$M, l = sample.int(p$R, 1L)),
    sparseOptimise = list(network = coreHandle(p), nClusters = a$nClustersInModes,
                          starts = starts, diagonal = a$diagonal, borderType = a$borderType,
                          bounds = coreBounds(a)),
    sparseEvaluate = list(network = coreHandle(p), nClusters = a$nClustersInModes, clu = a$clu,
                          diagonal = a$diagonal, borderType = a$borderType, bounds = coreBounds(a)),
    crossProductSum = list(matrices = list(dgc()), Y = matrix(rnorm(p$N * 2), p$N),
                           dropSelf = runif(1) < 0.5),
    sparseNetworkHandle = {
      at <- which(abs(a$M) > 0, arr.ind = TRUE)
      list(N = p$N, nUnits = a$nUnitsInModes, R = p$R, rows = as.integer(at[, 1] - 1L),
           cols = as.integer(at[, 2] - 1L), relation = as.integer(at[, 3] - 1L),
           values = abs(a$M[at]), weights = NULL, absent = rep(1, p$R * length(p$units)^2))
    })
}

# Bad values that still look like the argument (wrong lengths, groups out
# of range, NA, negative, huge), or any hostile object.
coreMutation <- function(x) {
  if (runif(1) < 0.4 || !is.atomic(x) || is.null(x)) return(hostileObject())
  switch(sample.int(6L, 1L),
    x[-1],
    c(x, x),
    { if (length(x)) x[sample.int(length(x), 1L)] <- NA; x },
    { if (is.numeric(x) && length(x)) x[sample.int(length(x), 1L)] <- -x[1] - 1L; x },
    { if (is.numeric(x) && length(x)) x[sample.int(length(x), 1L)] <- hugeCount(); x },
    { if (is.integer(x)) as.double(x) else if (is.double(x)) as.integer(x) else x })
}

makeCoreCase <- function(seed, index) {
  set.seed(caseSeed(seed, index))
  p <- baseProblem()
  routine <- pick(coreRoutines)
  args <- coreCall(routine, p)
  what <- character(0)
  for (k in seq_len(sample(0:4, 1L, prob = c(0.1, 0.4, 0.25, 0.15, 0.1)))) {
    a <- pick(names(args))
    args[a] <- list(tryCatch(suppressWarnings(coreMutation(args[[a]])), error = function(e) hostileObject()))
    what <- c(what, a)
  }
  list(routine = routine, package = "VellorinCore", args = args, what = what,
       context = pick(c("collect", "warn2"), prob = c(0.9, 0.1)))
}

# The form of a successful result of a core routine; NULL when it is right.
checkCoreResult <- function(routine, res, args) {
  if (routine == "searchBatch") {
    fields <- c("criterion", "key", "sweeps", "moves", "seconds", "best", "partition")
    if (!is.list(res) || !identical(names(res), fields)) return("searchBatch: wrong names")
    n <- if (is.matrix(args$starts)) ncol(args$starts) else length(args$starts)
    if (length(res$criterion) != n || length(res$key) != n) return("searchBatch: not one entry per start")
    if (!is.na(res$best) && (res$best < 1L || res$best > n || is.null(res$partition)))
      return("searchBatch: best start without its partition")
    if (!is.na(res$best) && res$criterion[res$best] != min(res$criterion, na.rm = TRUE))
      return("searchBatch: best start is not the lowest criterion")
    return(NULL)
  }
  if (routine == "partitionKey" && !(is.character(res) && length(res) == 1L && nchar(res) == 16L))
    return("partitionKey: not one key")
  NULL
}
