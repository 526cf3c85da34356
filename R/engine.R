# The engines, one object each, and the one constructor of a prepared
# network. networkFor() chooses the engine once (chooseEngine()), reads the
# network through it and returns the prepared network: a list of class
# "vellorin_<id>" (and "vellorin_network") whose `engine` is the engine
# object. Everything that differs between the engines is a method of that
# object, reached through engineOf(); nothing outside this file asks which
# engine a network or a fit has.
#
# The engines: "dense" (the network as an N x N x R array), "masked" (a
# dense network with missing cells: the mask of missing.R) and "sparse" (the
# ties only, R/sparse.R). `name` is the engine a fit reports ("dense" for a
# masked network too); `id` finds the engine in `engines`, also on workers.
#
# Of a prepared network (settings: settingsFor(), R/settings.R):
# checkMemory(what, network, weights, twoMode, read, naRm, plan) refuses a
#   network whose preparation (and, given `plan`, search) would not fit;
# prepare(network, weights, twoMode, modes, read, naRm) -> the network's list;
# forScoring(net) -> the network for scoring a partition (no search);
# searchData(net, strategy) -> what a batch needs of the network, which
#   travels to parallel workers as part of `prob`;
# travel(prob, defaultWeights), arrive(prob, twoMode) -> prob as it is
#   shipped to a worker and as the worker rebuilds it;
# search(prob, starts, threads) -> VellorinCore::searchBatch()'s result for
#   the starts (native group numbers) of one batch;
# profileSource(x) -> the profiles of k-means++ starts (x: net or prob);
# sampledStarts(net) -> do projection starts run k-means on a sample?
# relationSlices(net, threads) -> the relations as the projection reads them
#   (R/starts.R);
# blockMeans(net, clu, s) -> list(meansByBlocs, meansByCluDiag);
# criterion(net, clu, s) -> the criterion of clu;
# oneGroupCriterion(net, nativeDiag) -> the criterion of one group per mode;
# fittedCells(net, nativeDiag) -> the number of cells the criterion sums over;
# modelCells(net, nativeDiag, cells) -> the cells of the Gaussian block model;
# missingCells(net) -> the missing cells as rows (row, column, relation);
# countedValues(net, nativeDiag), blockStatistics(net, clu, K, nativeDiag),
#   blockProfiles(net, clu, K, nativeDiag) -> what the models of a k range
#   and the path's splits read (R/models.R, R/kpath.R);
# models -> the block models its search takes (checkSearchModel(), R/models.R);
# of an engine whose models hold "degree-corrected": unitStrengths(net,
#   nativeDiag) -> each unit's strength (its counted cells' weighted values,
#   out and in, over the relations); strengthRows(net) -> the network whose
#   rows are divided by their unit's out-strength in the relation, for the
#   starts of a degree-corrected fit.
# Of a fit (x):
# label -> how print() names the engine; dims(x) -> rows, columns,
#   relations; tieValues(x) -> the tie values of each relation;
#   withinSS(x) -> each block's share of the criterion; needDense(x, what)
#   refuses what needs the dense array; fitted(x), residuals(x), cells(x)
#   -> the fitted cells, residuals and table of cells (R/cells.R).

denseEngine <- list(
  id = "dense",
  name = "dense",
  label = "dense (exact)",
  models = c("gaussian", "poisson", "bernoulli", "degree-corrected"),
  checkMemory = function(what, network, weights, twoMode, read, naRm, plan) {
    checkMemory(what, network, weights, twoMode, read, fit = !is.null(plan),
                nGiven = plan$nGiven %||% 0, nSeeds = plan$nSeeds %||% 0,
                parallel = plan$parallel %||% FALSE, naRm = naRm)
  },
  prepare = function(network, weights, twoMode, modes, read, naRm) {
    prepareNetwork(network, weights, twoMode, modes, read, naRm)
  },
  forScoring = function(net) net,
  searchData = function(net, strategy) list(M = net$M, W = net$W),
  # All-ones weights travel as a recipe and are built where the starts run.
  travel = function(prob, defaultWeights) {
    if (isTRUE(defaultWeights)) prob$W <- NULL
    prob
  },
  arrive = function(prob, twoMode) {
    if (is.null(prob$W)) prob$W <- defaultWeights(prob$nUnits, twoMode, dim(prob$M)[3])
    prob
  },
  search = function(prob, starts, threads) {
    s <- prob$settings
    VellorinCore::searchBatch(prob$M, prob$W, prob$nUnits, prob$k, s$nativeDiag, s$bd$type,
                              boundList(s$bd), starts, prob$refine, threads, prob$mask,
                              prob$defaults, s$searchedModel)
  },
  profileSource = function(x) x$M,
  sampledStarts = function(net) FALSE,
  relationSlices = function(net, threads) denseSlices(net$M, threads),
  blockMeans = function(net, clu, s) {
    bd <- s$bd
    meanByBlocks(net$M, clu, sum(s$k), net$nUnits, s$nativeDiag, bd$type,
                 bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
  },
  criterion = function(net, clu, s) {
    bd <- s$bd
    critFunction(net$M, clu, net$W, sum(s$k), net$nUnits, s$nativeDiag, bd$type,
                 bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
  },
  oneGroupCriterion = function(net, nativeDiag) {
    nModes <- length(net$nUnits)
    clu <- rep(seq_len(nModes) - 1L, net$nUnits)
    engineOf(net)$criterion(net, clu, oneGroupSettings(nModes, nativeDiag))
  },
  fittedCells = function(net, nativeDiag) {
    n <- sum(net$W > 0)
    if (nativeDiag == "ignore") {
      N <- dim(net$W)[1]
      for (l in seq_len(dim(net$W)[3])) n <- n - sum(net$W[cbind(seq_len(N), seq_len(N), l)] > 0)
    }
    n
  },
  modelCells = function(net, nativeDiag, cells) denseModelCells(net, nativeDiag, cells),
  missingCells = function(net) matrix(integer(0), 0L, 3L),
  countedValues = function(net, nativeDiag) denseCountedValues(net, nativeDiag),
  blockStatistics = function(net, clu, K, nativeDiag) denseBlockStatistics(net, clu, K, nativeDiag),
  blockProfiles = function(net, clu, K, nativeDiag) denseBlockProfiles(net, clu, K, nativeDiag),
  unitStrengths = function(net, nativeDiag) {
    X <- net$M * net$W
    if (nativeDiag == "ignore") for (l in seq_len(dim(X)[3])) diag(X[, , l]) <- 0
    rowSums(X) + rowSums(aperm(X, c(2, 1, 3)))
  },
  strengthRows = function(net) {
    strength <- apply(net$M * net$W, c(1, 3), sum)
    M <- sweep(net$M, c(1, 3), strength, "/")
    M[!is.finite(M)] <- 0
    net$M <- M
    net
  },
  dims = function(x) dim(x$network),
  tieValues = function(x) {
    lapply(seq_len(dim(x$network)[3]), function(l) {
      v <- x$network[, , l]
      if (length(v) > 1e6) v <- v[round(seq(1, length(v), length.out = 1e6))]
      v
    })
  },
  withinSS = function(x) denseBlockWithinSS(x),
  needDense = function(x, what) invisible(NULL),
  fitted = function(fit) dropRelations(denseFittedCells(fit)),
  residuals = function(fit) dropRelations(fit$network - denseFittedCells(fit)),
  cells = function(fit) denseCellTable(fit)
)

# A dense network with missing cells: the search, block means and criterion
# count its observed cells only, from its mask (R/missing.R); its weights
# hold 0 in the missing cells, so they always travel.
maskedEngine <- utils::modifyList(denseEngine, list(
  id = "masked",
  searchData = function(net, strategy) {
    list(M = net$M, W = net$W, mask = net$mask, defaults = as.double(net$observedModeMeans))
  },
  travel = function(prob, defaultWeights) prob,
  blockMeans = function(net, clu, s) maskedBlockMeans(net, clu, s)[c("meansByBlocs", "meansByCluDiag")],
  criterion = function(net, clu, s) maskedBlockMeans(net, clu, s)$criterion,
  missingCells = function(net) maskedCells(net)
))

sparseEngine <- list(
  id = "sparse",
  name = "sparse",
  label = "sparse (sums over ties)",
  models = c("gaussian", "poisson", "bernoulli"),
  checkMemory = function(what, network, weights, twoMode, read, naRm, plan) {
    if (!is.null(plan)) checkSparseMemory(what, network, plan$k)
  },
  prepare = function(network, weights, twoMode, modes, read, naRm) {
    prepareSparseNetwork(network, weights, twoMode, modes, read, naRm)
  },
  # Scoring needs no search: the engine's network without incoming ties.
  forScoring = function(net) {
    net$handle$args$incoming <- FALSE
    net
  },
  # The starts of the strategy "kmeans++" read the profiles from the handle too.
  searchData = function(net, strategy) list(handle = net$handle),
  travel = function(prob, defaultWeights) prob,
  arrive = function(prob, twoMode) prob,
  search = function(prob, starts, threads) {
    s <- prob$settings
    inPackageWords(VellorinCore::searchBatch(sparseHandle(prob$handle), NULL, NULL, prob$k, s$nativeDiag,
                                             s$bd$type, boundList(s$bd), starts, prob$refine, threads,
                                             model = s$searchedModel),
                   "the sparse engine, searching,")
  },
  profileSource = function(x) sparseHandle(x$handle),
  # A large network held by its ties: projection starts run k-means on a
  # sample of units; a small one (fewer units than the sparse engine's
  # automatic choice needs) gets the profile projection of a dense network,
  # computed from its ties.
  sampledStarts = function(net) sum(net$nUnits) >= sparseStartSettings$minUnits,
  relationSlices = function(net, threads) sparseSlices(net$M),
  blockMeans = function(net, clu, s) sparseBlockMeans(net, clu, s)[c("meansByBlocs", "meansByCluDiag")],
  criterion = function(net, clu, s) sparseBlockMeans(net, clu, s)$criterion,
  # Summed from the ties in one pass.
  oneGroupCriterion = function(net, nativeDiag) {
    VellorinCore::sparseOneGroupCriterion(sparseHandle(net$handle), nativeDiag)
  },
  fittedCells = function(net, nativeDiag) sparseFittedCells(net, nativeDiag),
  modelCells = function(net, nativeDiag, cells) as.double(sparseFittedCells(net, nativeDiag)),
  missingCells = function(net) sparseMissingCells(net),
  countedValues = function(net, nativeDiag) sparseCountedValues(net, nativeDiag),
  blockStatistics = function(net, clu, K, nativeDiag) sparseBlockStatistics(net, clu, K, nativeDiag),
  blockProfiles = function(net, clu, K, nativeDiag) sparseBlockProfiles(net, clu, K, nativeDiag),
  # A sparse fit keeps its network as one sparse matrix per relation.
  dims = function(x) c(dim(x$network[[1]]), length(x$network)),
  tieValues = function(x) lapply(x$network, function(m) m@x),
  withinSS = function(x) array(NA_real_, dim(x$blockMeans)),
  needDense = function(x, what) {
    stop(what, " needs the network as a dense array, which a fit of the sparse engine does not ",
         "keep; plot(x, type = \"means\") draws its block means, fitted() and augment(x, type = ",
         "\"cells\") give its tied cells, or refit a small network with engine = \"dense\"",
         call. = FALSE)
  },
  fitted = function(fit) sparseCellMatrices(fit, ".fitted"),
  residuals = function(fit) sparseCellMatrices(fit, ".resid"),
  cells = function(fit) sparseCellTable(fit)
)

engines <- list(dense = denseEngine, masked = maskedEngine, sparse = sparseEngine)

# The engine of a prepared network, or of a fit (which names it).
engineOf <- function(x) {
  if (inherits(x, "vellorin_network")) return(x$engine)
  engines[[x$engine %||% "dense"]]
}

# The engine for engine = "auto": sparse for a network in a tie form that
# either is large (its dense arrays, network and weights with their row
# copies, would take over 2 GB: more than 2^26 cells) or holds ties in at most
# 1% of its cells with at least 1000 units; dense otherwise.  Dense input
# (matrices, arrays) always goes to the dense engine, which is exact.
chooseEngine <- function(network, engine, naRm = FALSE) {
  engine <- optionWord(engine, "engine", c("auto", "dense", "sparse"))
  form <- tieForm(network)
  if (engine == "sparse" && is.null(form)) {
    stop("engine = \"sparse\" needs a network held by its ties: a sparse matrix of package ",
         "Matrix (or a list of them), an edge list, an igraph graph or a network object; got ",
         describeObject(network), call. = FALSE)
  }
  if (engine != "auto") return(engine)
  if (is.null(form)) return("dense")
  size <- tieCount(network, form)
  # With na.rm the dense engine, exact, fits what it can hold (its mask
  # leaves the missing cells out).
  if (isTRUE(naRm) && size$cells <= 2^26) return("dense")
  if (size$cells > 2^26 || (size$n >= 1000 && size$ties <= 0.01 * size$cells)) "sparse" else "dense"
}

# The prepared network of a call: the engine chosen once from the user's
# `engine` ("auto", "dense" or "sparse") and the network, its memory
# checked, the network read by it. `plan`: NULL to score partitions only
# (evaluatePartition()), or for a search a list of what the memory estimate
# counts besides the network: nGiven, nSeeds (the given and the generated
# starts), parallel (whether they run on workers) and k. A dense network
# with missing cells gets the masked engine.
networkFor <- function(network, weights = NULL, twoMode = NULL, modes = NULL, read = readOptions(),
                       naRm = FALSE, engine = "auto", what = "fitBlockmodel", plan = list()) {
  engine <- engines[[chooseEngine(network, engine, naRm = naRm)]]
  engine$checkMemory(what, network, weights, twoMode, read, naRm, plan)
  net <- engine$prepare(network, weights, twoMode, modes, read, naRm)
  if (identical(engine$id, "dense") && isTRUE(net$nMissing > 0L)) engine <- maskedEngine
  net$engine <- engine
  net <- structure(net, class = c(paste0("vellorin_", engine$id), "vellorin_network"))
  if (is.null(plan)) engine$forScoring(net) else net
}
