# Differential tests: the native routines against the plain-R reference model
# (helper-reference.R), compared with identical() on the whole result, or on
# the error message when a call fails. Every case is generated from its seed
# by make_case(), so a failure can be replayed with make_case(seed, ...).

diagonals <- c("same", "ignore", "seperate")
borders <- c("none", "inside", "outside")

# Random array of the given kind of values.
random_values <- function(n, kind) {
  switch(kind,
    int = sample(0:3, n, replace = TRUE),
    binary = sample(0:1, n, replace = TRUE),
    real = rnorm(n, mean = 1, sd = 2),
    # few decimal fractions: many exact ties on paper, decided by rounding
    decimal = sample(c(0.1, 0.2, 0.3, 0.7), n, replace = TRUE),
    twins = sample(c(0.1, 0.2, 0.3, 0.7, 1), n, replace = TRUE),
    special = {
      x <- rnorm(n)
      hit <- sample(n, max(1, n %/% 10))
      x[hit] <- sample(c(NaN, Inf, -Inf), length(hit), replace = TRUE)
      x
    })
}

random_weights <- function(n, kind) {
  switch(kind,
    one = rep(1, n),
    int0 = sample(0:3, n, replace = TRUE),
    real = runif(n, 0.1, 3),
    decimal = sample(c(0.1, 0.3, 1), n, replace = TRUE),
    negative = runif(n, -1, 2))
}

# Bounds for K groups and R relations: cube pair and matrix pair. Some
# elements are infinite, some NaN, some pairs have lower above upper; about
# one set in three is all finite.
random_bounds <- function(K, R, dataKind) {
  finite <- runif(1) < 0.3
  one <- function(n) {
    if (dataKind %in% c("int", "binary", "decimal", "twins")) {
      lo <- sample(c(0, 0.5, 1, 1.5, 2, 3), n, replace = TRUE)
      up <- lo + sample(c(0, 0.5, 1, 2), n, replace = TRUE, prob = c(1, 1, 2, 1))
    } else {
      lo <- rnorm(n, 1, 2)
      up <- lo + rexp(n, 0.5)
    }
    swap <- runif(n) < 0.15
    tmp <- lo[swap]
    lo[swap] <- up[swap]
    up[swap] <- tmp
    lo[runif(n) < 0.07] <- -Inf
    up[runif(n) < 0.07] <- Inf
    if (runif(1) < 0.1) {    # rarely an infinite bound on the wrong side
      lo[runif(n) < 0.05] <- Inf
      up[runif(n) < 0.05] <- -Inf
    }
    lo[runif(n) < 0.03] <- NaN
    up[runif(n) < 0.03] <- NaN
    if (finite) {
      lo[!is.finite(lo)] <- 1
      up[!is.finite(up)] <- 2
    }
    list(lo = lo, up = up)
  }
  cube <- one(K * K * R)
  mat <- one(K * R)
  list(matLower = array(cube$lo, c(K, K, R)), matUpper = array(cube$up, c(K, K, R)),
       sepLower = matrix(mat$lo, K, R), sepUpper = matrix(mat$up, K, R))
}

# Bound arguments as the caller passes them: NULL or junk where they are not
# read (border "none"; matrix bounds without "seperate").
bound_args <- function(bounds, diagonal, border) {
  junk <- list(matLower = "not read", matUpper = list(1), sepLower = 1:3, sepUpper = NULL)
  if (border == "none") {
    return(if (runif(1) < 0.5) ref_noBounds else junk)
  }
  if (diagonal != "seperate") {
    bounds$sepLower <- if (runif(1) < 0.5) NULL else "not read"
    bounds$sepUpper <- NULL
  }
  up <- bounds$matUpper
  if (runif(1) < 0.3 && all(is.finite(up) & up == round(up))) {
    storage.mode(bounds$matUpper) <- "integer"  # coerced to double by the routine
  }
  lo <- bounds$sepLower
  if (is.matrix(lo) && runif(1) < 0.3 && all(is.finite(lo) & lo == round(lo))) {
    storage.mode(bounds$sepLower) <- "integer"
  }
  bounds
}

# One case: network, weights, modes, starting partition and bounds.
# cluStyle: "full" (every group of a mode used), "sparse" (some groups of a
# mode left empty), "cross" (some units start in a group of another mode),
# "lumped" (each mode's units all in its first group).
make_case <- function(seed, diagonal, border) {
  set.seed(seed)
  nModes <- sample(1:3, 1, prob = c(0.4, 0.35, 0.25))
  repeat {
    nUnits <- sample(1:5, nModes, replace = TRUE)
    if (sum(nUnits) >= 3 && sum(nUnits) <= 12) break
  }
  nGroups <- vapply(nUnits, function(n) sample(seq_len(min(n, 3)), 1), 1L)
  if (runif(1) < 0.05) {         # a mode with more groups than units
    m <- sample(nModes, 1)
    nGroups[m] <- nUnits[m] + 1L
  }
  nUnits <- as.integer(nUnits)
  nGroups <- as.integer(nGroups)
  N <- sum(nUnits)
  K <- sum(nGroups)
  R <- sample(1:3, 1)
  dataKind <- sample(c("int", "binary", "real", "decimal", "twins", "special"), 1,
                     prob = c(0.25, 0.1, 0.25, 0.15, 0.15, 0.1))
  weightKind <- sample(c("one", "int0", "real", "decimal", "negative"), 1,
                       prob = c(0.3, 0.25, 0.2, 0.2, 0.05))
  M <- array(random_values(N * N * R, dataKind), c(N, N, R))
  if (dataKind == "twins") {
    # every unit copies the ties of one of a few base units, so many
    # candidate costs are equal on paper and only rounding separates them
    base <- sample(max(2, N %/% 3), N, replace = TRUE)
    M <- M[base, base, , drop = FALSE]
  }
  if (dataKind == "int" && runif(1) < 0.3) storage.mode(M) <- "integer"
  W <- array(random_weights(N * N * R, weightKind), c(N, N, R))

  unitMode <- rep(seq_len(nModes), nUnits)
  firstGroup <- c(0L, cumsum(nGroups))[seq_len(nModes)]
  cluStyle <- sample(c("full", "sparse", "cross", "lumped"), 1, prob = c(0.45, 0.3, 0.15, 0.1))
  if (cluStyle == "cross" && nModes == 1) cluStyle <- "sparse"
  clu <- integer(N)
  for (m in seq_len(nModes)) {
    units <- which(unitMode == m)
    groups <- firstGroup[m] + seq_len(nGroups[m]) - 1L
    pool <- switch(cluStyle,
      sparse = groups[seq_len(max(1, length(groups) - 1))],
      lumped = groups[1],
      groups)
    clu[units] <- pool[sample.int(length(pool), length(units), replace = TRUE)]
  }
  if (cluStyle == "cross") {
    moved <- sample(N, max(1, N %/% 4))
    clu[moved] <- sample(0:(K - 1L), length(moved), replace = TRUE)
  }
  clu <- as.integer(clu)
  if (runif(1) < 0.15) names(clu) <- paste0("u", seq_len(N))

  # The evaluation routines take K directly; sometimes there are spare
  # (empty) groups, possibly more than the modes' units can place.
  Keval <- K + sample(0:2, 1, prob = c(0.75, 0.15, 0.1))

  cs <- list(seed = seed, diagonal = diagonal, border = border, M = M, W = W, clu = clu,
             nUnits = nUnits, nGroups = nGroups, K = K, Keval = Keval,
             bounds = bound_args(random_bounds(K, R, dataKind), diagonal, border),
             boundsEval = bound_args(random_bounds(Keval, R, dataKind), diagonal, border),
             dataKind = dataKind, weightKind = weightKind, cluStyle = cluStyle)
  # Sometimes the unit counts stop short of N: the last unit then belongs to
  # no mode; it is left out of the relation means and of the repair.
  if (runif(1) < 0.1 && nUnits[nModes] > 1) {
    cs$nUnits[nModes] <- nUnits[nModes] - 1L
    cs$cluStyle <- paste(cluStyle, "short counts")
  }
  cs
}

describe_case <- function(cs, op) {
  sprintf(paste0("%s differs from the model; replay: make_case(%d, \"%s\", \"%s\") ",
                 "[units %s, groups %s, K %d, relations %d, data %s, weights %s, ",
                 "partition %s (%s)]"),
          op, cs$seed, cs$diagonal, cs$border, paste(cs$nUnits, collapse = ","),
          paste(cs$nGroups, collapse = ","), if (op == "tarvex") cs$K else cs$Keval,
          dim(cs$M)[3], cs$dataKind, cs$weightKind, cs$cluStyle,
          paste(cs$clu, collapse = ","))
}

outcome <- function(expr) {
  tryCatch(expr, error = function(e) list(error = conditionMessage(e)))
}

run_both <- function(cs, op) {
  b <- if (op == "tarvex") cs$bounds else cs$boundsEval
  K <- cs$Keval
  switch(op,
    tarvex = list(
      native = outcome(tarvex(cs$M, cs$clu, cs$W, cs$nUnits, cs$nGroups, cs$diagonal,
                              cs$border, b$matLower, b$matUpper, b$sepLower, b$sepUpper)),
      model = outcome(ref_tarvex(cs$M, cs$clu, cs$W, cs$nUnits, cs$nGroups, cs$diagonal,
                                 cs$border, b$matLower, b$matUpper, b$sepLower, b$sepUpper))),
    meanByBlocks = list(
      native = outcome(meanByBlocks(cs$M, cs$clu, K, cs$nUnits, cs$diagonal, cs$border,
                                    b$matLower, b$matUpper, b$sepLower, b$sepUpper)),
      model = outcome(ref_meanByBlocks(cs$M, cs$clu, K, cs$nUnits, cs$diagonal, cs$border,
                                       b$matLower, b$matUpper, b$sepLower, b$sepUpper))),
    critFunction = list(
      native = outcome(critFunction(cs$M, cs$clu, cs$W, K, cs$nUnits, cs$diagonal, cs$border,
                                    b$matLower, b$matUpper, b$sepLower, b$sepUpper)),
      model = outcome(ref_critFunction(cs$M, cs$clu, cs$W, K, cs$nUnits, cs$diagonal,
                                       cs$border, b$matLower, b$matUpper, b$sepLower,
                                       b$sepUpper))))
}

expect_same_as_model <- function(cs, op) {
  # a deep copy: the routines must not write into the caller's vectors
  snapshot <- unserialize(serialize(cs, NULL))
  r <- run_both(cs, op)
  ok <- identical(r$native, r$model)
  msg <- ""
  if (!ok) {
    msg <- paste(c(describe_case(cs, op), "native:", capture.output(str(r$native)),
                   "model:", capture.output(str(r$model))), collapse = "\n")
  }
  expect(ok, msg)
  expect(identical(cs, snapshot),
         paste(describe_case(cs, op), "- the call changed its arguments"))
  invisible(r)
}

# 40 seeds for each of the nine diagonal x border pairs.
case_table <- expand.grid(rep = 1:40, diagonal = diagonals, border = borders,
                          stringsAsFactors = FALSE)
case_table$seed <- 7000L + seq_len(nrow(case_table))

test_that("random cases: the native routines agree bit for bit with the model", {
  for (k in seq_len(nrow(case_table))) {
    cs <- make_case(case_table$seed[k], case_table$diagonal[k], case_table$border[k])
    for (op in c("meanByBlocks", "critFunction", "tarvex")) expect_same_as_model(cs, op)
  }
})

# Costs that are equal on paper are told apart only by rounding, so an
# optimisation that sums a unit's costs in another order (incoming tie before
# outgoing, relations outside units) moves a unit differently in roughly one
# case in five hundred. Many cheap optimisation-only cases catch that.
rounding_seeds <- 20001:22700

test_that("many optimisation cases: the summation order of the sweep is the model's", {
  for (seed in rounding_seeds) {
    cs <- make_case(seed, diagonals[seed %% 3 + 1], borders[(seed %/% 3) %% 3 + 1])
    expect_same_as_model(cs, "tarvex")
  }
})

test_that("with modes, a unit moves only among the groups of its current group's mode", {
  # Mode 0: units 0-2, groups 0-1; mode 1: units 3-5, groups 2-3. Unit 2 has
  # the ties of the units of mode 1: as one mode of four groups it moves to
  # group 3, but with two modes it must stay among groups 0 and 1.
  M <- array(0, c(6, 6, 1))
  M[3:6, 3:6, 1] <- 5
  W <- array(1, dim(M))
  clu <- c(0L, 1L, 0L, 2L, 2L, 3L)
  expect_identical(tarvex(M, clu, W, 6L, 4L, "same", "none")$bestClu[3], 3L)
  native <- tarvex(M, clu, W, c(3L, 3L), c(2L, 2L), "same", "none")
  expect_identical(native, ref_tarvex(M, clu, W, c(3L, 3L), c(2L, 2L), "same", "none"))
  expect_true(all(native$bestClu[1:3] %in% 0:1))
  expect_true(all(native$bestClu[4:6] %in% 2:3))

  # Random two-mode cases that start inside their modes stay inside them.
  for (seed in 9100:9139) {
    cs <- make_case(seed, diagonals[seed %% 3 + 1], "none")
    if (length(cs$nUnits) != 2 || grepl("cross|short", cs$cluStyle)) next
    r <- expect_same_as_model(cs, "tarvex")
    if (is.null(r$native$error) && length(r$native$bestClu) > 0) {
      unitMode <- rep(0:1, cs$nUnits)
      groupMode <- rep(0:1, cs$nGroups)
      expect_identical(groupMode[r$native$bestClu + 1L], unitMode,
                       info = describe_case(cs, "tarvex"))
    }
  }
})

test_that("hand-made corner cases agree with the model", {
  mk <- function(M, clu, nUnits, nGroups, W = array(1, dim(M))) {
    list(M = M, clu = clu, W = W, nUnits = nUnits, nGroups = nGroups)
  }
  nanNet <- array(c(1, NaN, 2, 3), c(2, 2, 1))
  ties <- array(c(0, 1, 1, 0, 1, 0, 0, 1, 1), c(3, 3, 1))
  corner <- list(
    # criterion NaN after the first sweep: the loop never runs
    nan = mk(nanNet, c(0L, 0L), 2L, 1L),
    # exact ties between candidates: the lower group number wins
    ties = mk(ties, c(1L, 0L, 1L), 3L, 2L),
    # groups emptied by the sweep are refilled
    empty = mk(array(c(1, 1, 1, 1, 1, 1, 1, 1, 1), c(3, 3, 1)), c(0L, 0L, 0L), 3L, 3L),
    # a mode with fewer units than groups cannot be repaired
    short = mk(array(1:4, c(2, 2, 1)), c(0L, 1L), 2L, 3L),
    # infinite cells: every candidate cost is NaN or infinite
    inf = mk(array(c(Inf, -Inf, Inf, 1, 2, 3, 4, 5, 6), c(3, 3, 1)), c(0L, 1L, 1L), 3L, 2L),
    # a relation-free network
    norel = mk(array(0, c(3, 3, 0)), c(0L, 1L, 0L), 3L, 2L),
    # a single unit
    single = mk(array(2, c(1, 1, 1)), 0L, 1L, 1L),
    # groups but no modes: the mode walk finds no mode for row 0
    nomodes = mk(array(1:4, c(2, 2, 1)), c(0L, 0L), integer(0), 1L),
    # no units, no groups
    emptynet = mk(array(0, c(0, 0, 2)), integer(0), integer(0), integer(0)),
    # Costs equal on paper whose rounding depends on the order of the terms
    # (outgoing tie before incoming tie): the repair's pick, or the unit's
    # choice, changes when a sweep sums in another order.
    order1 = mk(array(c(1, 2, 1, 2, 1, 0, 1, 2, 1, 0, 0, 3, 0, 1, 3, 0, 3, 0, 0, 2,
                        0, 0, 2, 1, 0), c(5, 5, 1)), c(0L, 0L, 0L, 0L, 0L), 5L, 2L),
    order2 = mk(array(c(0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1), c(4, 4, 1)),
                c(1L, 2L, 1L, 1L), 4L, 3L),
    order3 = mk(array(c(0.2, 0.2, 0.1, 0.1, 0.2, 0.7, 0.7, 0.1, 0.3), c(3, 3, 1)),
                c(1L, 1L, 1L), 3L, 3L)
  )
  for (nm in names(corner)) {
    x <- corner[[nm]]
    K <- sum(x$nGroups)
    for (d in diagonals) {
      for (op in c("tarvex", "meanByBlocks", "critFunction")) {
        native <- outcome(switch(op,
          tarvex = tarvex(x$M, x$clu, x$W, x$nUnits, x$nGroups, d, "none"),
          meanByBlocks = meanByBlocks(x$M, x$clu, K, x$nUnits, d, "none"),
          critFunction = critFunction(x$M, x$clu, x$W, K, x$nUnits, d, "none")))
        model <- outcome(switch(op,
          tarvex = ref_tarvex(x$M, x$clu, x$W, x$nUnits, x$nGroups, d, "none"),
          meanByBlocks = ref_meanByBlocks(x$M, x$clu, K, x$nUnits, d, "none"),
          critFunction = ref_critFunction(x$M, x$clu, x$W, K, x$nUnits, d, "none")))
        expect(identical(native, model),
               paste(c(sprintf("corner case %s, %s, diagonal %s", nm, op, d), "native:",
                       capture.output(str(native)), "model:", capture.output(str(model))),
                     collapse = "\n"))
      }
    }
  }
})
