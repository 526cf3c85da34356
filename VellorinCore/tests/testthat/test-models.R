# The block models of the search (models.h, dense_model.h, the moves under
# ModelCost): the criterion against a literal deviance written here, no
# single unit move that lowers that deviance where the search stops, the
# same results on 1 and 3 threads, and log 0 handled exactly.

# The bound rule on one mean, as the block means apply it.
boundMean <- function(v, lo, up, type) {
  if (type == "inside") return(min(max(v, lo), up))
  if (type == "outside" && lo < v && v < up) return(if (abs(lo - v) < abs(up - v)) lo else up)
  v
}

# The deviance of partition clu (groups from 0), literally: each block's
# cells listed (every cell but the diagonal under "ignore"; the self-ties a
# block per group under "seperate"), its parameter the weighted mean of its
# values, bounded, and twice the weighted log-likelihood ratio to the
# saturated model summed over the cells of positive weight.  Degree-corrected:
# a cell's expected value is out(i) in(j) times its block's rate, out and in
# the sums of w x over the counted cells of each unit's row and column, the
# rate sum(w x) / sum(w out in).
literalDeviance <- function(M, W, clu, model, diagonal, bounds = NULL) {
  N <- dim(M)[1]; K <- max(clu) + 1L
  E <- array(1, dim(M))
  if (model == "degree-corrected") {
    for (l in seq_len(dim(M)[3])) {
      X <- M[, , l] * W[, , l]
      if (diagonal == "ignore") diag(X) <- 0
      E[, , l] <- outer(rowSums(X), colSums(X))
    }
  }
  cellDev <- function(x, mu) {
    if (model != "bernoulli") ifelse(x == 0, 2 * mu, 2 * (x * log(x / mu) - x + mu))
    else -2 * ifelse(x == 1, log(mu), log(1 - mu))
  }
  blockDev <- function(cells, l, lo, up) {
    w <- W[cbind(cells, l)]; x <- M[cbind(cells, l)]; e <- E[cbind(cells, l)]
    keep <- w > 0
    if (!any(keep)) return(0)
    th <- sum(w[keep] * x[keep]) / sum(w[keep] * e[keep])
    if (!is.null(bounds)) th <- boundMean(th, lo, up, bounds$type)
    sum(w[keep] * cellDev(x[keep], th * e[keep]))
  }
  total <- 0
  for (l in seq_len(dim(M)[3])) {
    for (g in seq_len(K) - 1L) for (h in seq_len(K) - 1L) {
      cells <- as.matrix(expand.grid(which(clu == g), which(clu == h)))
      if (diagonal != "same") cells <- cells[cells[, 1] != cells[, 2], , drop = FALSE]
      total <- total + blockDev(cells, l, bounds$lower[g + 1, h + 1, l], bounds$upper[g + 1, h + 1, l])
    }
    if (diagonal == "seperate") for (g in seq_len(K) - 1L) {
      i <- which(clu == g)
      total <- total + blockDev(cbind(i, i), l, bounds$diagLower[g + 1, l], bounds$diagUpper[g + 1, l])
    }
  }
  total
}

# The lowest literal deviance of the partitions one move away from clu
# (a unit into another group of its mode, never emptying its group).
bestMove <- function(M, W, clu, model, diagonal, bounds, nUnits, nGroups) {
  unitMode <- rep(seq_along(nUnits), nUnits)
  g0 <- c(0L, cumsum(nGroups))
  best <- Inf
  for (i in seq_along(clu)) {
    if (sum(clu == clu[i]) == 1L) next
    m <- unitMode[i]
    for (g in g0[m] + seq_len(nGroups[m]) - 1L) {
      if (g == clu[i]) next
      moved <- clu; moved[i] <- g
      best <- min(best, literalDeviance(M, W, moved, model, diagonal, bounds))
    }
  }
  best
}

modelCase <- function(seed, model, diagonal = "ignore", R = 1L, weights = FALSE, missing = FALSE,
                      modes = 24L, groups = 3L, border = "none") {
  set.seed(seed)
  N <- sum(modes); K <- sum(groups)
  unitMode <- rep(seq_along(modes), modes)
  g0 <- c(0L, cumsum(groups))
  z <- unlist(lapply(seq_along(modes), function(m) g0[m] + (seq_len(modes[m]) %% groups[m])))
  rates <- array(stats::rexp(K * K * R, 1 / 3), c(K, K, R))
  M <- array(0, c(N, N, R))
  for (l in seq_len(R)) {
    mu <- rates[cbind(z + 1L, rep(z + 1L, each = N), l)]
    M[, , l] <- if (model == "poisson") stats::rpois(N * N, mu) else stats::rbinom(N * N, 1, mu / (1 + mu))
  }
  W <- array(if (weights) stats::runif(N * N * R, 0.3, 2) else 1, dim(M))
  # Two modes: only the ties between them count.
  if (length(modes) > 1L) W[outer(unitMode, unitMode, "==")] <- 0
  mask <- NULL; defaults <- NULL
  if (missing) {
    gone <- sample(N * N * R, round(0.1 * N * N * R))
    M[gone] <- 0; W[gone] <- 0
    mask <- as.raw(seq_len(N * N * R) %in% gone)
    defaults <- rep(0.5, length(modes) * R)
  }
  bounds <- NULL
  if (border != "none") {
    top <- if (model == "bernoulli") 1 else 8
    lower <- array(stats::runif(K * K * R, 0, top / 4), c(K, K, R))
    bounds <- list(type = border, lower = lower, upper = lower + stats::runif(K * K * R, 0, top / 2),
                   diagLower = matrix(0.1, K, R), diagUpper = matrix(0.6, K, R))
  }
  starts <- lapply(1:4, function(s) {
    as.integer(unlist(lapply(seq_along(modes), function(m) g0[m] + sample(rep_len(seq_len(groups[m]) - 1L, modes[m])))))
  })
  list(M = M, W = W, model = model, diagonal = diagonal, nUnits = as.integer(modes),
       nGroups = as.integer(groups), mask = mask, defaults = defaults, bounds = bounds,
       starts = starts, border = border)
}

searchCase <- function(cs, threads = 1L) {
  bl <- if (!is.null(cs$bounds)) cs$bounds[c("lower", "upper", "diagLower", "diagUpper")]
  searchBatch(cs$M, cs$W, cs$nUnits, cs$nGroups, cs$diagonal, cs$border, bl, cs$starts, TRUE,
              threads, cs$mask, cs$defaults, model = cs$model)
}

modelCases <- list(
  list(seed = 1, model = "poisson"),
  list(seed = 2, model = "poisson", diagonal = "same", weights = TRUE),
  list(seed = 3, model = "poisson", diagonal = "seperate", R = 2L),
  list(seed = 4, model = "poisson", missing = TRUE),
  list(seed = 5, model = "poisson", diagonal = "same", modes = c(12L, 14L), groups = c(2L, 2L)),
  list(seed = 6, model = "poisson", border = "inside"),
  list(seed = 7, model = "poisson", diagonal = "seperate", border = "outside"),
  list(seed = 8, model = "bernoulli"),
  list(seed = 9, model = "bernoulli", diagonal = "seperate", weights = TRUE),
  list(seed = 10, model = "bernoulli", diagonal = "same", R = 2L, missing = TRUE),
  list(seed = 11, model = "bernoulli", diagonal = "same", modes = c(10L, 14L), groups = c(2L, 3L)),
  list(seed = 12, model = "bernoulli", border = "inside"),
  list(seed = 13, model = "degree-corrected"),
  list(seed = 14, model = "degree-corrected", diagonal = "same", weights = TRUE),
  list(seed = 15, model = "degree-corrected", diagonal = "seperate", R = 2L, missing = TRUE),
  list(seed = 16, model = "degree-corrected", diagonal = "same", modes = c(12L, 14L), groups = c(2L, 3L))
)
sparseModels <- c("poisson", "bernoulli")

test_that("the criterion is the literal deviance and no single move lowers it", {
  for (args in modelCases) {
    cs <- do.call(modelCase, args)
    label <- paste(args$model, "case", args$seed)
    r <- searchCase(cs)
    expect_false(is.na(r$best), label = label)
    literal <- literalDeviance(cs$M, cs$W, r$partition, cs$model, cs$diagonal, cs$bounds)
    expect_equal(r$criterion[r$best], literal, tolerance = 1e-10, label = label)
    moved <- bestMove(cs$M, cs$W, r$partition, cs$model, cs$diagonal, cs$bounds, cs$nUnits, cs$nGroups)
    expect_gte(moved - literal, -1e-8 * literal)
    # Every start's criterion is the deviance of its own end partition; a
    # start is never worse than where it began.
    for (s in seq_along(cs$starts)) {
      expect_lte(r$criterion[s],
                 literalDeviance(cs$M, cs$W, cs$starts[[s]], cs$model, cs$diagonal, cs$bounds) + 1e-9)
    }
  }
})

# The case held by its ties: tie weights where the case has weights (the
# cells without a tie then weigh 0.7), missing cells as NA ties, and for two
# modes the cells within a mode weighing 0. Returns the case with the
# handle and the weights its cells have.
sparseModelCase <- function(cs) {
  N <- dim(cs$M)[1]; R <- dim(cs$M)[3]; nModes <- length(cs$nUnits)
  M <- cs$M; W <- cs$W
  unitMode <- rep(seq_len(nModes), cs$nUnits)
  within <- array(outer(unitMode, unitMode, "==") & nModes > 1, dim(M))
  M[within] <- 0
  weighted <- length(unique(as.vector(W[W > 0]))) > 1
  if (!is.null(cs$mask)) M[as.logical(cs$mask)] <- NA
  at <- which(M != 0 | is.na(M), arr.ind = TRUE)
  absent <- if (weighted) 0.7 else 1
  cellWeights <- W
  cellWeights[!is.na(M) & M == 0 & !within] <- absent
  cs$W <- cellWeights
  cs$M[is.na(M)] <- 0
  cs$handle <- sparseNetworkHandle(N, cs$nUnits, R, at[, 1] - 1L, at[, 2] - 1L,
                                   if (R > 1) at[, 3] - 1L, M[at], if (weighted) W[at],
                                   array(absent * (1 - diag(nModes) * (nModes > 1)), c(nModes, nModes, R)),
                                   missing = !is.null(cs$mask))
  cs$mask <- NULL
  cs
}

sparseSearch <- function(cs, threads = 1L) {
  bl <- if (!is.null(cs$bounds)) cs$bounds[c("lower", "upper", "diagLower", "diagUpper")]
  searchBatch(cs$handle, NULL, NULL, cs$nGroups, cs$diagonal, cs$border, bl, cs$starts, TRUE, threads,
              model = cs$model)
}

test_that("held by its ties, a network has the same deviance, and no single move lowers it", {
  for (args in modelCases[vapply(modelCases, function(a) a$model %in% sparseModels, TRUE)]) {
    cs <- sparseModelCase(do.call(modelCase, args))
    label <- paste("sparse", args$model, "case", args$seed)
    r <- sparseSearch(cs)
    literal <- literalDeviance(cs$M, cs$W, r$partition, cs$model, cs$diagonal, cs$bounds)
    expect_equal(r$criterion[r$best], literal, tolerance = 1e-10, label = label)
    moved <- bestMove(cs$M, cs$W, r$partition, cs$model, cs$diagonal, cs$bounds, cs$nUnits, cs$nGroups)
    expect_gte(moved - literal, -1e-8 * literal)
  }
})

test_that("a model's batch gives the same results on 1 and 3 threads", {
  for (args in modelCases[c(2, 4, 5, 9, 10, 14, 15)]) {
    cs <- do.call(modelCase, args)
    one <- searchCase(cs, 1L); three <- searchCase(cs, 3L)
    one$seconds <- three$seconds <- NULL
    expect_identical(one, three)
    if (!cs$model %in% sparseModels) next
    sp <- sparseModelCase(cs)
    one <- sparseSearch(sp, 1L); three <- sparseSearch(sp, 3L)
    one$seconds <- three$seconds <- NULL
    expect_identical(one, three)
  }
})

test_that("a rate or probability of 0 or 1 is exact: impossible ties cost +Inf, never NaN", {
  # Planted blocks of all 1 and all 0: the planted partition fits every
  # cell exactly (deviance 0, no NaN from 0 log 0), and the search finds it
  # from a start with two units swapped.
  z <- rep(0:1, each = 6)
  x <- array(outer(z, z, "==") * 1, c(12, 12, 1))
  for (model in c("poisson", "bernoulli")) {
    r <- searchBatch(x, array(1, dim(x)), 12L, 2L, "ignore", "none", NULL,
                     list(as.integer(z[c(7, 2:6, 1, 8:12)]), as.integer(z)), TRUE, 1L, model = model)
    expect_identical(r$criterion[2], 0)
    expect_identical(r$criterion[1], 0)
  }
  # A rate bounded to 0 over a block that holds ties: no partition is
  # possible, so no start reaches a finite criterion (NA, not NaN).
  lower <- array(0, c(2, 2, 1)); upper <- array(0, c(2, 2, 1))
  r <- searchBatch(x, array(1, dim(x)), 12L, 2L, "ignore", "inside", list(lower = lower, upper = upper),
                   list(as.integer(z)), TRUE, 1L, model = "poisson")
  expect_true(is.na(r$best))
  expect_identical(r$criterion, NA_real_)
})

test_that("values a model does not take are refused natively", {
  x <- array(c(0, 2, 1, 0), c(2, 2, 1))
  expect_error(searchBatch(x, array(1, dim(x)), 2L, 1L, "ignore", "none", NULL, list(c(0L, 0L)), TRUE, 1L,
                           model = "bernoulli"),
               "model = \"bernoulli\" does not take the value 2 of cell 2")
  expect_error(searchBatch(-x, array(1, dim(x)), 2L, 1L, "ignore", "none", NULL, list(c(0L, 0L)), TRUE, 1L,
                           model = "poisson"), "does not take the value -2")
  expect_error(searchBatch(x, array(1, dim(x)), 2L, 1L, "ignore", "none", NULL, list(c(0L, 0L)), TRUE, 1L,
                           model = "gamma"), "'model' must be")
})
