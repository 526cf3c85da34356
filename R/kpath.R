# A range of k fitted as a path: each setting also starts from the best fit
# of its neighbours (one group more or fewer in one mode) with one group
# split or two groups merged: the best `candidates` splits and merges by the
# exact criterion, so that neighbouring fits improve each other. Rounds of
# one pass up (increasing k) and one pass down run until no setting
# improves, at most `rounds` of them;
# a setting is tried again only from the neighbours whose fit has changed
# since it last started from them (the starts from an unchanged fit end
# where they ended before, so they could not improve it again).

fitPath <- function(fits, ks, net, settings, search, rounds = 3L) {
  n <- nrow(ks)
  if (n < 2L) return(fits)
  nb <- lapply(seq_len(n), function(r) {
    d <- sweep(ks, 2L, ks[r, ])
    which(rowSums(abs(d)) == 1L)
  })
  version <- integer(n)
  tried <- lapply(nb, function(s) rep(-1L, length(s)))
  up <- order(rowSums(ks), seq_len(n))
  for (round in seq_len(rounds)) {
    changed <- FALSE
    for (r in c(up, rev(up))) {
      fresh <- nb[[r]][version[nb[[r]]] != tried[[r]]]
      if (!length(fresh)) next
      tried[[r]] <- version[nb[[r]]]
      step <- pathStep(fits, r, fresh, ks, net, settings, search)
      fits[[r]] <- step$fit
      if (step$improved) { version[r] <- version[r] + 1L; changed <- TRUE }
    }
    if (!changed) break
  }
  fits
}

# Setting r started from the best split or merge of each neighbour's fit;
# the fit of r with the path's starts added to its record.
pathStep <- function(fits, r, neighbours, ks, net, settings, search, candidates = 3L) {
  k <- ks[r, ]
  fs <- settingsFor(settings, net, k)
  nativeDiag <- fs$nativeDiag
  score <- partitionScorer(net, fs, search$threads %||% 1L)
  starts <- list(); from <- character(0)
  for (s in neighbours) {
    m <- which(ks[s, ] != k)
    p <- fitModes(fits[[s]])
    cands <- if (ks[s, m] < k[m]) splitCandidates(p, m, ks[s, ], net, nativeDiag)
             else mergeCandidates(p, m, ks[s, m])
    if (!length(cands)) next
    cf <- score(vapply(cands, nativeGroups, integer(sum(net$nUnits)), k = k))
    if (!any(is.finite(cf))) next
    top <- utils::head(order(replace(cf, !is.finite(cf), Inf)), min(candidates, sum(is.finite(cf))))
    starts <- c(starts, cands[top])
    from <- c(from, paste0(if (ks[s, m] < k[m]) "a split of " else "a merge of ",
                           paste(ks[s, ], collapse = ",")))
  }
  old <- fits[[r]]
  if (!length(starts)) return(list(fit = old, improved = FALSE))
  s2 <- search
  s2$given <- starts; s2$nstart <- 0L; s2$progress <- FALSE; s2$parallel <- FALSE
  new <- searchGroups(net, k, settings, s2)
  improved <- new$record$criterion < old$criterion - 1e-12 * abs(old$criterion)
  clu <- if (improved) new$clu else nativeGroups(fitModes(old), k)
  criteria <- c(old$criteria, new$record$criteria)
  criterion <- if (improved) new$record$criterion else old$criterion
  fresh <- new$record$criteria[!is.na(new$record$criteria) & !(new$record$criteria %in% old$criteria)]
  record <- list(criterion = criterion, criteria = criteria,
                 nstart = old$nstart + new$record$nstart, extraStarts = old$extraStarts,
                 reached = reachedBest(criteria, criterion),
                 distinct = old$distinct + length(unique(fresh)), start = old$start,
                 timing = old$timing,
                 path = list(starts = (old$path$starts %||% 0L) + length(starts),
                             from = unique(c(old$path$from, from)),
                             improved = isTRUE(old$path$improved) || improved,
                             before = old$path$before %||% old$criterion))
  fit <- if (improved) buildFit(net, clu, fs, record, call = search$call)
         else buildFit(net, clu, fs, record, call = search$call, model = fitModel(old))
  list(fit = fit, improved = improved)
}

# A fit's partition as one integer vector per mode.
fitModes <- function(fit) {
  p <- if (is.list(fit$partition)) fit$partition else list(fit$partition)
  lapply(p, function(g) as.integer(unname(g)))
}

# The criteria of native partitions (a units x partitions matrix) under
# the settings of one fit (k groups per mode), on `threads` threads. Least
# squares: each partition's exact criterion as the engine scores it (over
# the observed cells where cells are missing), from the native block
# statistics in one call. Another searched model: the criterion its native
# sweeps reach from each partition (a short search without exact moves),
# so that the candidates are ranked by the model the path searches under.
partitionScorer <- function(net, s, threads = 1L) {
  if (s$searchedModel == "gaussian") {
    return(function(parts) nativeStatistics(net, parts, s, statistics = FALSE, threads = threads)$criterion)
  }
  engine <- engineOf(net)
  prob <- c(list(engine = engine$id), engine$searchData(net, "random"),
            list(nUnits = net$nUnits, k = s$k, settings = s, refine = FALSE))
  function(parts) {
    searchStarts(prob, lapply(seq_len(ncol(parts)), function(j) parts[, j]), as.integer(threads))$criterion
  }
}

# Every group of mode m with two units or more, split in two along the
# leading direction of its units' block profiles (their mean ties to and
# from each group of the current partition, per relation) and a few Lloyd
# steps; the new group is number k[m] + 1.
splitCandidates <- function(p, m, k, net, nativeDiag) {
  clu <- nativeGroups(p, k)
  Y <- blockProfiles(net, clu, k, nativeDiag)
  units <- cumsum(c(0L, net$nUnits))[m] + seq_len(net$nUnits[m])
  cands <- list()
  for (g in seq_len(k[m])) {
    members <- which(p[[m]] == g)
    if (length(members) < 2L) next
    half <- splitTwo(Y[units[members], , drop = FALSE])
    q <- p; q[[m]][members[half]] <- k[m] + 1L
    cands <- c(cands, list(q))
  }
  cands
}

# Two groups of the rows of X: the sign of the first principal component,
# then Lloyd steps; TRUE for the rows of the new group (never all or none).
splitTwo <- function(X) {
  Xc <- sweep(X, 2L, colMeans(X))
  v <- if (any(Xc != 0)) svd(Xc, nu = 1L, nv = 0L)$u[, 1] else seq_len(nrow(X)) - nrow(X) / 2
  side <- v > stats::median(v)
  if (!any(side) || all(side)) side <- seq_along(v) > length(v) / 2
  C <- rbind(colMeans(X[!side, , drop = FALSE]), colMeans(X[side, , drop = FALSE]))
  g <- twoMeans(X, C, 5L) == 2L
  if (!any(g) || all(g)) side else g
}

# Lloyd steps of two means from the centres C; the group of each row.
twoMeans <- function(X, C, steps) {
  for (s in 0:steps) {
    D <- outer(rowSums(X^2), rowSums(C^2), `+`) - 2 * X %*% t(C)
    g <- max.col(-D, ties.method = "first")
    if (s == steps) break
    for (h in 1:2) if (any(g == h)) C[h, ] <- colMeans(X[g == h, , drop = FALSE])
  }
  g
}

# Every pair of groups of mode m merged (the higher number joins the lower,
# the numbers above it close up).
mergeCandidates <- function(p, m, km) {
  if (km < 2L) return(list())
  pairs <- utils::combn(km, 2L)
  lapply(seq_len(ncol(pairs)), function(j) {
    a <- pairs[1, j]; b <- pairs[2, j]
    g <- p[[m]]
    g[g == b] <- a
    g[g > b] <- g[g > b] - 1L
    q <- p; q[[m]] <- g
    q
  })
}

# Units x (2 K R): each unit's mean tie to and from each group, per relation
# (a proposal for splits only, so the cells' weights are not applied), from
# the native statistics' sums per unit and group.
blockProfiles <- function(net, clu, k, nativeDiag) {
  st <- nativeStatistics(net, clu, nativeSettings(k, nativeDiag), pairs = FALSE, profiles = TRUE)$partitions[[1]]
  K <- sum(k); N <- length(clu)
  size <- pmax(tabulate(clu + 1L, K), 1)
  perGroup <- function(x, l) sweep(matrix(x[, , l], N, K), 2L, size, "/")
  do.call(cbind, lapply(seq_len(dim(st$groupOut)[3]), function(l) {
    cbind(perGroup(st$groupOut, l), perGroup(st$groupIn, l))
  }))
}
