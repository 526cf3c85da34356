# Block means and criterion of a partition by the sparse engine.

# Block means (as meanByBlocks() names them) and criterion of a partition.
sparseBlockMeans <- function(net, clu, s) {
  r <- inPackageWords(VellorinCore::sparseEvaluate(network = sparseHandle(net$handle), nClusters = s$k,
                                                   clu = clu, diagonal = s$nativeDiag,
                                                   borderType = s$bd$type, bounds = boundList(s$bd)),
                      "the sparse engine, computing the block means,")
  list(meansByBlocs = r$IM, meansByCluDiag = r$diagMeans, criterion = r$criterion)
}
