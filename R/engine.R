# The engines, one object each: how it prepares a network, how it searches a
# batch of starts, how it evaluates a partition (block means and criterion)
# and which cells it fits. A fit chooses its engine once (chooseEngine());
# everything that differs between the engines is reached through this object.
#
# prepare(network, weights, twoMode, modes, read, naRm) -> the prepared
#   network (a list; `engine` names its engine);
# searchData(net, strategy) -> what a batch needs of the network, which
#   travels to parallel workers;
# search(prob, starts, threads) -> VellorinCore::searchBatch()'s result for
#   the starts (native group numbers) of one batch;
# blockMeans(net, clu, k, diagonal, bd) -> list(meansByBlocs, meansByCluDiag);
# criterion(net, clu, k, diagonal, bd) -> the criterion of clu;
# fittedCells(net, diagonal) -> the number of cells the criterion sums over.
# fitted(fit), residuals(fit), cells(fit) -> a fit's fitted cells, residuals
#   and table of cells, as fitted(), residuals() and augment(type = "cells")
#   give them (R/cells.R).

denseEngine <- list(
  name = "dense",
  prepare = function(network, weights, twoMode, modes, read, naRm) {
    net <- prepareNetwork(network, weights, twoMode, modes, read, naRm)
    net$engine <- "dense"
    net
  },
  # A network with missing cells adds their mask and the default means of
  # blocks without observed cells (missing.R).
  searchData = function(net, strategy) {
    list(M = net$M, W = net$W, mask = net$mask,
         defaults = if (!is.null(net$mask)) as.double(net$observedModeMeans))
  },
  search = function(prob, starts, threads) {
    VellorinCore::searchBatch(prob$M, prob$W, prob$nUnits, prob$k, prob$diagonal, prob$bd$type,
                              boundList(prob$bd), starts, prob$refine, threads, prob$mask,
                              prob$defaults, prob$model %||% "gaussian")
  },
  blockMeans = function(net, clu, k, diagonal, bd) {
    if (isTRUE(net$nMissing > 0L)) {
      return(maskedBlockMeans(net, clu, k, diagonal, bd)[c("meansByBlocs", "meansByCluDiag")])
    }
    meanByBlocks(net$M, clu, sum(k), net$nUnits, diagonal, bd$type,
                 bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
  },
  criterion = function(net, clu, k, diagonal, bd) {
    if (isTRUE(net$nMissing > 0L)) return(maskedBlockMeans(net, clu, k, diagonal, bd)$criterion)
    critFunction(net$M, clu, net$W, sum(k), net$nUnits, diagonal, bd$type,
                 bd$lower, bd$upper, bd$diagLower, bd$diagUpper)
  },
  fittedCells = function(net, diagonal) {
    n <- sum(net$W > 0)
    if (diagonal == "ignore") {
      N <- dim(net$W)[1]
      for (l in seq_len(dim(net$W)[3])) n <- n - sum(net$W[cbind(seq_len(N), seq_len(N), l)] > 0)
    }
    n
  },
  fitted = function(fit) dropRelations(denseFittedCells(fit)),
  residuals = function(fit) dropRelations(fit$network - denseFittedCells(fit)),
  cells = function(fit) denseCellTable(fit)
)

sparseEngine <- list(
  name = "sparse",
  prepare = function(network, weights, twoMode, modes, read, naRm) {
    prepareSparseNetwork(network, weights, twoMode, modes, read, naRm)
  },
  # The starts of the strategy "kmeans++" read the profiles from the handle too.
  searchData = function(net, strategy) list(handle = net$handle),
  search = function(prob, starts, threads) {
    inPackageWords(VellorinCore::searchBatch(sparseHandle(prob$handle), NULL, NULL, prob$k, prob$diagonal,
                                             prob$bd$type, boundList(prob$bd), starts, prob$refine, threads,
                                             model = prob$model %||% "gaussian"),
                   "the sparse engine, searching,")
  },
  blockMeans = function(net, clu, k, diagonal, bd) {
    sparseBlockMeans(net, clu, as.integer(k), diagonal, bd)[c("meansByBlocs", "meansByCluDiag")]
  },
  criterion = function(net, clu, k, diagonal, bd) {
    sparseBlockMeans(net, clu, as.integer(k), diagonal, bd)$criterion
  },
  fittedCells = function(net, diagonal) sparseFittedCells(net, diagonal),
  fitted = function(fit) sparseCellMatrices(fit, ".fitted"),
  residuals = function(fit) sparseCellMatrices(fit, ".resid"),
  cells = function(fit) sparseCellTable(fit)
)

engines <- list(dense = denseEngine, sparse = sparseEngine)

# The engine of a prepared network (or of a fit).
engineOf <- function(net) engines[[net$engine %||% "dense"]]
