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
# ties only, R/sparse-*.R). `name` is the engine a fit reports ("dense" for a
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
# blockStatistics(net, parts, s, pairs, statistics, profiles, threads) ->
#   VellorinCore::blockStatistics()'s result for the native partitions
#   `parts` (units x partitions): which cells count, their counts and sums,
#   the means and criteria (read by nativeStatistics(), R/models.R: the fit,
#   the models of a k range, the path's scores and splits);
# models -> the block models its search takes (checkSearchModel(), R/models.R);
# of an engine whose models hold "degree-corrected": unitStrengths(net,
#   nativeDiag) -> each unit's strength (its counted cells' weighted values,
#   out and in, over the relations); strengthRows(net) -> the network whose
#   rows are divided by their unit's out-strength in the relation, for the
#   starts of a degree-corrected fit.
# The prepared network says whether it is undirected (`undirected`, set by
# prepare(): R/undirected.R).
# Of a fit (x):
# label -> how print() names the engine; dims(x) -> rows, columns,
#   relations; tieValues(x) -> the tie values of each relation;
#   withinSS(x) -> each block's share of the criterion; needDense(x, what)
#   refuses what needs the dense array; fitted(x), residuals(x), cells(x)
#   -> the fitted cells, residuals and table of cells (R/cells.R);
#   tiesSymmetric(x) -> whether every relation equals its transpose
#   (print() says directed or undirected); shareNote(share) -> a note on
#   small explained shares, or NULL; plotType -> what plot() draws by
#   default.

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
    net <- prepareNetwork(network, weights, twoMode, modes, read, naRm)
    net$undirected <- denseUndirected(net)
    net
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
  blockStatistics = function(net, parts, s, pairs, statistics, profiles, threads) {
    VellorinCore::blockStatistics(net$M, net$W, as.integer(net$nUnits), s$k, parts, s$nativeDiag, pairs,
                                  s$bd$type, boundList(s$bd), statistics = statistics,
                                  profiles = profiles, threads = threads)
  },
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
  cells = function(fit) denseCellTable(fit),
  tiesSymmetric = function(x) denseTiesSymmetric(x$network),
  shareNote = function(share) NULL,
  plotType = "network"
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
  blockStatistics = function(net, parts, s, pairs, statistics, profiles, threads) {
    VellorinCore::blockStatistics(net$M, net$W, as.integer(net$nUnits), s$k, parts, s$nativeDiag, pairs,
                                  s$bd$type, boundList(s$bd), net$mask, as.double(net$observedModeMeans),
                                  statistics = statistics, profiles = profiles, threads = threads)
  }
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
    net <- prepareSparseNetwork(network, weights, twoMode, modes, read, naRm)
    net$undirected <- sparseUndirected(net)
    net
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
  blockStatistics = function(net, parts, s, pairs, statistics, profiles, threads) {
    inPackageWords(VellorinCore::blockStatistics(sparseHandle(net$handle), NULL, NULL, s$k, parts,
                                                 s$nativeDiag, pairs, s$bd$type, boundList(s$bd),
                                                 statistics = statistics, profiles = profiles,
                                                 threads = threads),
                   "the sparse engine, computing block statistics,")
  },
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
  cells = function(fit) sparseCellTable(fit),
  tiesSymmetric = function(x) sparseTiesSymmetric(x$network),
  shareNote = function(share) sparseShareNote(share),
  # It keeps no dense network: its block means.
  plotType = "means"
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
  if (is.null(form)) {
    noteMostlyZeros(network)
    return("dense")
  }
  size <- tieCount(network, form)
  # With na.rm the dense engine, exact, fits what it can hold (its mask
  # leaves the missing cells out).
  if (isTRUE(naRm) && size$cells <= 2^26) return("dense")
  if (size$cells > 2^26 || (size$n >= 1000 && size$ties <= 0.01 * size$cells)) "sparse" else "dense"
}

# A dense matrix or array of 1000 units or more with ties in at most 1% of
# its cells (what engine = "auto" fits sparsely when held by its ties): a
# note that as a sparse matrix it fits in a fraction of the time. The zeros
# are counted a block of cells at a time.
noteMostlyZeros <- function(network) {
  d <- dim(network)
  if (!is.numeric(network) || !length(d) %in% 2:3 || max(d[1:2]) < 1000) return(invisible())
  cells <- prod(as.double(d))
  ties <- 0
  step <- 2^22
  for (from in seq(1, cells, by = step)) {
    ties <- ties + sum(network[from:min(cells, from + step - 1)] != 0, na.rm = TRUE)
    if (ties > 0.01 * cells) return(invisible())
  }
  message("'network' is a dense ", if (length(d) == 2L) "matrix" else "array", " of ",
          format(max(d[1:2]), big.mark = ","), " units whose cells are ",
          format(100 * (1 - ties / cells), digits = 3), " % zeros: the dense engine takes time in ",
          "proportion to all of its cells; as a sparse matrix (Matrix::Matrix(network, sparse = TRUE), ",
          "one per relation) the sparse engine fits it from its ties in a fraction of the time (not ",
          "bit-identical to the dense engine: see ?fitBlockmodel, section Engines). Give ",
          "engine = \"dense\" to keep the dense engine without this note")
  invisible()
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
