# Cases of the companion's start and projection routines (buildStarts,
# profileColumns, sliceProducts, symmetrisedProduct): a small valid call
# with one to three hostile arguments. Each call must return a result of
# the documented form (for buildStarts: every group of every mode
# non-empty) or an R error whose message names an argument, and leave its
# arguments as they were. Uses the helpers of cases.R.

startRoutines <- c("buildStarts", "profileColumns", "sliceProducts", "symmetrisedProduct")

startArgNames <- list(
  buildStarts = c("nUnits", "k", "kinds", "seeds", "projection", "network", "diagonal", "kmeans", "threads", "norms"),
  profileColumns = c("network", "units", "diagonal"),
  sliceProducts = c("M", "l", "X", "Y", "threads"),
  symmetrisedProduct = c("network", "Y", "dropSelf", "threads", "scale"))

# A small sparse network handle over N units (made in the child, where the
# call runs; a handle does not survive serialisation).
smallHandle <- function(N, nUnits = N) {
  at <- which(matrix(runif(N * N) < 0.3, N, N), arr.ind = TRUE)
  VellorinCore::sparseNetworkHandle(N, as.integer(nUnits), 1L, rows = at[, 1] - 1L,
                                    cols = at[, 2] - 1L, relation = NULL,
                                    values = runif(nrow(at), 0.5, 2), weights = NULL,
                                    absent = rep(1, length(nUnits)^2))
}

startBase <- function(routine) {
  nModes <- sample(1:3, 1L, prob = c(0.6, 0.3, 0.1))
  units <- sample(1:6, nModes, replace = TRUE)
  groups <- vapply(units, function(u) sample.int(u, 1L), 1L)
  N <- sum(units)
  S <- sample(0:5, 1L)
  cube <- array(round(rnorm(N * N * 2), 1), c(N, N, 2))
  d <- sample(1:3, 1L)
  switch(routine,
    buildStarts = list(
      nUnits = as.integer(units), k = as.integer(groups), kinds = sample(0:4, S, TRUE),
      seeds = pick(list(sample.int(1e6, S, TRUE), as.numeric(sample.int(1e6, S, TRUE)))),
      projection = lapply(units, function(u) matrix(rnorm(u * d), u, d)),
      network = if (runif(1) < 0.5) cube else "handle",
      diagonal = pick(c("same", "ignore", "seperate")),
      kmeans = pick(list(NULL, list(sampled = c(5, 2, 3)), list(seeding = c(0, 1, 2), projection = c(2, 1, 0)))),
      threads = sample(1:3, 1L), norms = if (runif(1) < 0.3) abs(rnorm(N))),
    profileColumns = list(network = if (runif(1) < 0.5) cube else "handle",
                          units = sample.int(N, sample(1:N, 1L)),
                          diagonal = pick(c("same", "ignore", "seperate"))),
    sliceProducts = list(M = cube, l = sample(1:2, 1L), X = matrix(rnorm(N * d), N, d),
                         Y = matrix(rnorm(N * d), N, d), threads = sample(1:3, 1L)),
    symmetrisedProduct = list(network = "handle", Y = matrix(rnorm(N * d), N, d),
                              dropSelf = runif(1) < 0.5, threads = sample(1:3, 1L),
                              scale = if (runif(1) < 0.5) runif(N))))
}

# A hostile value for argument `name` of the start routines.
startMutation <- function(name, x) {
  generic <- list(hostileObject(), NULL, NA, NA_integer_, NA_real_, NaN, Inf, -Inf, -1L, 0L,
                  "a", list(), integer(0), 1e308, .Machine$integer.max, 2^31, factor("a"))
  own <- switch(name,
    seeds = list(2^53 + 2, 2^60, -1, 1.5, c(x, 1), x[-1], rep(NA_real_, length(x)), 1e308 + x),
    kinds = list(x + 5L, -x - 1L, 1e10, c(x, 0L), x[-1], as.numeric(x) + 0.5, rep(NA_integer_, length(x))),
    nUnits = , k = , units = list(-x, x * 0L, x + 100L, c(x, 1L), x[-1], as.numeric(x) + 0.5),
    projection = list(lapply(x, function(m) m[-1, , drop = FALSE]), c(x, list(NULL)), x[-1],
                      lapply(x, function(m) { m[1] <- NaN; m }), lapply(x, function(m) m[, 0, drop = FALSE]),
                      lapply(x, as.vector), lapply(x, function(m) { storage.mode(m) <- "integer"; m })),
    network = , M = list(if (is.array(x)) x[-1, , , drop = FALSE], if (is.array(x)) x[, , 0, drop = FALSE],
                         array(NaN, c(2, 2, 1)), new.env(), "handle-other", matrix(1, 3, 3)),
    X = , Y = list(x[-1, , drop = FALSE], as.vector(x), x[, 0, drop = FALSE], t(x),
                   { y <- x; y[1] <- NA; y }, { y <- x; storage.mode(y) <- "integer"; y }),
    scale = list(x[-1], c(x, 1), { y <- x; y[1] <- NaN; y }, Inf + x, as.integer(x)),
    norms = list(x[-1], -x, c(x, 1), { y <- x; y[1] <- NaN; y }, as.integer(x), Inf + x),
    kmeans = list(list(sampled = c(-1, 1, 1)), list(sampled = c(1, 0, 1)), list(other = 1), list(1, 2),
                  list(sampled = c(1, 1)), list(sampled = c(1e7, 1, 1)), list(sampled = c(1, 1, NA))),
    threads = list(0L, -2L, 1025L, 2.5, c(1L, 2L), "2"),
    l = list(0L, 3L, -1L, NA_integer_),
    diagonal = list("diag", c("same", "same"), NA_character_, ""),
    dropSelf = list(NA, c(TRUE, FALSE), 1, "TRUE"),
    list())
  pick(c(own, own, generic))
}

makeStartCase <- function(seed, index) {
  set.seed(caseSeed(seed, index))
  routine <- startRoutines[((index %/% 10L) %% length(startRoutines)) + 1L]
  args <- startBase(routine)
  names <- startArgNames[[routine]]
  what <- character(0)
  for (k in seq_len(sample(c(0L, 1L, 1L, 1L, 2L, 3L), 1L))) {
    a <- pick(names)
    args[a] <- list(tryCatch(suppressWarnings(startMutation(a, args[[a]])), error = function(e) hostileObject()))
    what <- c(what, a)
  }
  list(routine = routine, args = args[names], what = what, context = "collect", start = TRUE)
}

# The handles are made where the call runs.
materialiseHandles <- function(args) {
  N <- if (is.numeric(args$nUnits) && !anyNA(args$nUnits) && all(args$nUnits > 0)) sum(args$nUnits)
       else if (is.matrix(args$Y)) nrow(args$Y) else 4L
  if (!is.finite(N) || N < 1 || N > 60) N <- 4L
  N <- as.integer(N)
  for (a in c("network")) {
    if (identical(args[[a]], "handle")) args[[a]] <- smallHandle(N)
    else if (identical(args[[a]], "handle-other")) args[[a]] <- smallHandle(N + 1L)
  }
  args
}

checkStartResult <- function(routine, res, args) {
  if (routine == "buildStarts") {
    if (!is.integer(res) || !is.matrix(res)) return("buildStarts: not an integer matrix")
    N <- sum(args$nUnits)
    if (nrow(res) != N || ncol(res) != length(args$kinds)) return("buildStarts: wrong shape")
    first <- cumsum(args$k) - args$k
    mode <- rep(seq_along(args$nUnits), args$nUnits)
    for (s in seq_len(ncol(res))) for (m in seq_along(args$k)) {
      g <- res[mode == m, s] - first[m]
      if (!identical(sort(unique(g)), seq_len(args$k[m]) - 1L)) {
        return(sprintf("buildStarts: start %d, mode %d does not fill groups 0..%d", s, m, args$k[m] - 1L))
      }
    }
    return(NULL)
  }
  if (routine == "profileColumns") {
    if (!is.list(res) || !identical(names(res), c("norms", "gram"))) return("profileColumns: wrong names")
    if (!is.double(res$gram) || ncol(res$gram) != length(args$units)) return("profileColumns: wrong gram")
    return(NULL)
  }
  if (routine == "sliceProducts") {
    if (!is.list(res) || !identical(names(res), c("AX", "AtY"))) return("sliceProducts: wrong names")
    if (!identical(dim(res$AX), dim(args$X))) return("sliceProducts: AX not shaped like X")
    return(NULL)
  }
  if (!is.double(res) || !identical(dim(res), dim(args$Y))) return("symmetrisedProduct: not shaped like Y")
  NULL
}

runStartCase <- function(case) {
  args <- materialiseHandles(case$args)
  before <- lapply(args, function(a) serialize(a, NULL))
  fun <- getExportedValue("VellorinCore", case$routine)
  outcome <- "ok"; cls <- ""; msg <- ""
  r <- tryCatch(suppressWarnings(do.call(fun, args, quote = TRUE)), error = function(e) e)
  if (inherits(r, "error")) {
    outcome <- "error"; cls <- class(r)[1]; msg <- conditionMessage(r)
    # An error must say which argument to fix.
    named <- any(vapply(startArgNames[[case$routine]], function(a) grepl(paste0("'", a), msg, fixed = TRUE), NA))
    if (!named) {
      outcome <- "bad-result"; msg <- paste("error names no argument:", msg)
    }
  } else {
    bad <- checkStartResult(case$routine, r, args)
    if (!is.null(bad)) { outcome <- "bad-result"; msg <- bad }
  }
  for (i in seq_along(args)) {
    if (!identical(before[[i]], serialize(args[[i]], NULL)) &&
        !identical(unserialize(before[[i]]), args[[i]])) {
      outcome <- "changed-argument"; msg <- paste("argument", names(args)[i], "changed by", case$routine)
    }
  }
  list(outcome = outcome, class = cls, message = msg, warnings = character(0), altrep = FALSE)
}
