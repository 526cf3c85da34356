# The result object of a fit, a fit over a range of k or an evaluated
# partition, built here only.

# net: the prepared network; clu: the native partition; s: the settings of
# the fit (settingsFor() with k); record: how the partition was found, for
# a search of starts (startsRecord(); a path step adds `path`), or for a
# given partition evaluationRecord(); range: for the fit chosen over a
# range of k, list(table, model, modelICL, reason, fits); call: the user's
# call; model: what the engine computes of the partition (blockModelOf()),
# taken from a fit of the same partition when it has it.
buildFit <- function(net, clu, s, record, range = NULL, call = NULL, model = blockModelOf(net, clu, s)) {
  fit <- list(
    partition = model$partition,
    criterion = record$criterion,
    blockMeans = model$blockMeans,
    diagMeans = model$diagMeans,
    blockCells = model$blockCells,
    nCells = model$nCells,
    undirected = isTRUE(net$undirected),
    # The criterion's terms of the self-ties: an undirected network's
    # likelihood counts them once and every other pair once, half the
    # criterion's twice.
    selfTieCriterion = model$selfTieCriterion,
    sizes = model$sizes,
    # The group of every unit over all modes, as igraph::membership() reads it.
    membership = stats::setNames(as.integer(clu) + 1L, unlist(net$unitNames, use.names = FALSE)),
    criteria = record$criteria,
    k = stats::setNames(as.integer(s$k), net$modeNames),
    diagonal = s$diagonal,
    diagonalWord = s$diagonalWord,
    bounds = if (s$bd$type == "none") NULL else s$bounds,
    twoMode = net$twoMode,
    nstart = record$nstart,
    network = net$A,
    weights = net$weights,
    nMissing = net$nMissing %||% 0L,
    engine = engineOf(net)$name,
    # `model`: for one k the block model the partition was searched under;
    # for a range of k (its fits least-squares fits) the model that chose
    # k, set below with its ICL and reason.
    model = s$searchedModel,
    call = call)
  searched <- !is.null(record$timing)
  if (searched) fit <- c(fit, record[c("extraStarts", "reached", "distinct", "start")])
  fit$totalCriterion <- model$totalCriterion
  if (searched) fit$timing <- record$timing
  if (!is.null(record$path)) fit$path <- record$path
  class(fit) <- "vellorin"
  if (is.null(range)) return(fit)
  fit$krange <- range$table
  fit$model <- range$model
  fit$modelICL <- range$modelICL
  fit$modelReason <- range$reason
  fit$fits <- range$fits
  class(fit) <- c("vellorin_krange", class(fit))
  fit
}

# What the engine computes of a partition for its fit: the partition per
# mode, block means (NA for blocks without cells), self-tie means, cells
# per block, the counted cells (each pair once when undirected), the
# criterion's terms of the self-ties, group sizes and the criterion of one
# group per mode (under the searched model: its deviance; the block means
# stay the plain means).
blockModelOf <- function(net, clu, s) {
  k <- s$k
  K <- sum(k)
  engine <- engineOf(net)
  # One native pass: the block means after bounds, the cells of each
  # block's mean and the counted cells.
  st <- partitionStatistics(net, clu, s)
  mb <- list(meansByBlocs = st$means, meansByCluDiag = st$diagMeans)
  nModes <- length(k)
  part <- modeGroups(clu, k, net$nUnits, net$unitNames)
  names(part) <- net$modeNames
  sizes <- Map(function(p, km) {
    n <- tabulate(p, km); names(n) <- seq_len(km); n
  }, part, k)
  names(sizes) <- net$modeNames
  IM <- mb$meansByBlocs
  if (net$twoMode) {
    IM <- IM[seq_len(k[1]), k[1] + seq_len(k[2]), , drop = FALSE]
    dimnames(IM) <- list(blockLabels(k, net), blockLabels(k, net, columns = TRUE), net$relNames)
  } else {
    lab <- blockLabels(k, net)
    dimnames(IM) <- list(lab, lab, net$relNames)
  }
  # A block without cells holds the native routine's default (the mean of
  # its relation), which is no mean of any cell: the fit shows NA there.
  cells <- st$cells
  if (net$twoMode) cells <- cells[seq_len(k[1]), k[1] + seq_len(k[2]), , drop = FALSE]
  dimnames(cells) <- dimnames(IM)
  IM[cells == 0] <- NA_real_
  diagMeans <- NULL
  if (!is.null(mb$meansByCluDiag)) {
    diagMeans <- mb$meansByCluDiag
    dimnames(diagMeans) <- list(dimnames(IM)[[1]], net$relNames)
    diagMeans[tabulate(clu + 1L, K) == 0L, ] <- NA_real_
  }
  list(partition = if (nModes == 1L) part[[1]] else part, blockMeans = IM, diagMeans = diagMeans,
       blockCells = cells, nCells = countedCells(st), selfTieCriterion = st$selfTieCriterion,
       sizes = sizes,
       # The criterion of one group per mode, with the same network, weights
       # and diagonal option and no bounds: the explained share is
       # 1 - criterion / this.
       totalCriterion = if (s$searchedModel == "gaussian") engine$oneGroupCriterion(net, s$nativeDiag)
                        else oneGroupDeviance(net, s))
}

# How the best of a search's starts was found: its criterion, each start's
# criterion, the number of starts (`extra` of them added while they
# disagreed), how many reached the best and into how many distinct
# partitions they ended, the start strategy and the timing.
startsRecord <- function(runs, start, timing) {
  list(criterion = runs$best$cf, criteria = runs$cf, nstart = length(runs$cf),
       extraStarts = runs$extra %||% 0L,
       reached = reachedBest(runs$cf, runs$best$cf),
       distinct = length(unique(runs$key[!is.na(runs$key)])),
       start = start, timing = timing)
}

# A given partition: its criterion, and no starts.
evaluationRecord <- function(criterion) {
  list(criterion = criterion, criteria = numeric(0), nstart = 0L)
}

# The record and the model of a fit, to build it again (with a path's
# record, or as the fit chosen over a range of k).
fitRecord <- function(fit) {
  fit[intersect(c("criterion", "criteria", "nstart", "extraStarts", "reached", "distinct",
                  "start", "timing", "path"), names(fit))]
}
fitModel <- function(fit) {
  fit[c("partition", "blockMeans", "diagMeans", "blockCells", "nCells", "selfTieCriterion", "sizes",
        "totalCriterion")]
}

# The labels of the groups as the block means show them: the group numbers,
# prefixed by the mode's name when a square network has several modes; for a
# two-mode network the row groups or (columns = TRUE) the column groups.
blockLabels <- function(k, net, columns = FALSE) {
  if (net$twoMode) return(as.character(seq_len(k[if (columns) 2L else 1L])))
  if (length(k) == 1L) return(as.character(seq_len(k)))
  unlist(Map(function(mn, km) paste(mn, seq_len(km), sep = ":"), net$modeNames, k), use.names = FALSE)
}

explainedShare <- function(x) {
  if (is.null(x$totalCriterion)) return(NA_real_)
  # One group per mode fits every cell already: no share to explain.
  if (x$totalCriterion == 0) return(NA_real_)
  1 - x$criterion / x$totalCriterion
}
