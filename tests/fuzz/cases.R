# Case generator and result checks of the fuzz campaign.
#
# A case is fully determined by (seed, index): its random stream is seeded
# with caseSeed(seed, index), so any case can be rebuilt and replayed alone.
# Most cases are a valid small problem with one to four hostile mutations, so
# that the deep code (block means, sweep, repair) is reached with bad values,
# not only the argument conversion.

routines <- c("tarvex", "meanByBlocks", "critFunction")

argNames <- list(
  tarvex = c("M", "clu", "weights", "nUnitsInModes", "nClustersInModes",
             "diagonal", "borderType", "bordersMatLower", "bordersMatUpper",
             "bordersSeperateLower", "bordersSeperateUpper"),
  meanByBlocks = c("M", "clu", "nClusters", "nUnitsInModes", "diagonal",
                   "borderType", "bordersMatLower", "bordersMatUpper",
                   "bordersSeperateLower", "bordersSeperateUpper"),
  critFunction = c("M", "clu", "weights", "nClusters", "nUnitsInModes",
                   "diagonal", "borderType", "bordersMatLower",
                   "bordersMatUpper", "bordersSeperateLower",
                   "bordersSeperateUpper"))

# What each argument is meant to be; mutations are chosen by kind.
argKind <- c(M = "cube", weights = "cube", bordersMatLower = "cube",
             bordersMatUpper = "cube", clu = "intvec", nUnitsInModes = "intvec",
             nClustersInModes = "intvec", nClusters = "scalar",
             diagonal = "string", borderType = "string",
             bordersSeperateLower = "matrix", bordersSeperateUpper = "matrix")

caseSeed <- function(seed, index) {
  as.integer((as.numeric(seed) * 1000003 + as.numeric(index)) %% 2147483647)
}

pick <- function(x, prob = NULL) x[[sample.int(length(x), 1L, prob = prob)]]

# Every kind of R object, each with and without dim attributes.
hostileObject <- function() {
  n <- sample(0:8, 1L)
  atoms <- list(
    NULL, NA, TRUE, c(TRUE, FALSE, NA), logical(0), "a", c("same", "none"),
    character(0), NA_character_, list(), list(1, 2), list(a = 1, b = "x"),
    function(x) x, sum, quote(a), quote(a + b), expression(1 + 2),
    new.env(), 1 + 2i, complex(0), as.raw(0:3), raw(0),
    factor(c("a", "b", "a")), factor(character(0)), integer(0), numeric(0),
    NA_integer_, NA_real_, NaN, Inf, -Inf, 0L, -1L, .Machine$integer.max,
    1e308, 0:7, seq_len(n), as.numeric(seq_len(n)), runif(n),
    data.frame(a = 1:2), as.Date("2020-01-01"), globalenv())
  x <- pick(atoms)
  if (is.atomic(x) && length(x) > 0 && runif(1) < 0.5) {
    dims <- pick(list(length(x), c(length(x), 1L), c(1L, length(x)),
                      c(1L, 1L, length(x)), c(length(x), 1L, 1L),
                      c(1L, length(x), 1L, 1L)))
    if (!is.factor(x)) dim(x) <- dims
  }
  if (is.list(x) && !is.data.frame(x) && length(x) == 2 && runif(1) < 0.3) {
    dim(x) <- c(1L, 2L)
  }
  x
}

specialDouble <- function() {
  pick(list(NA_real_, NaN, Inf, -Inf, -1, 0, -0, 1e308, -1e308, 5e-324,
            .Machine$integer.max, -.Machine$integer.max, 2^31, -2^31, 1e10,
            0.5, -0.5, 1.9999))
}

specialInt <- function(K = 3L, N = 3L) {
  pick(list(NA_integer_, -1L, 0L, 1L, K, K - 1L, K + 1L, N, N + 1L,
            -.Machine$integer.max, .Machine$integer.max, 1000000L, 100L))
}

# Counts that are very large but still below the library's refusal limit
# would allocate gigabytes; the campaign uses sizes that are either small or
# refused outright (see the README of the campaign).
hugeCount <- function() {
  pick(list(.Machine$integer.max, 1000000L, 50000L, 11586L, 4097L, 2^31, 1e10,
            -.Machine$integer.max))
}

# A valid small problem.
baseProblem <- function() {
  nModes <- sample(1:3, 1L, prob = c(0.6, 0.3, 0.1))
  units <- sample(1:5, nModes, replace = TRUE)
  groups <- vapply(units, function(u) sample.int(u, 1L), 1L)
  # Now and then a wide mode: 9 to 16 candidate groups per unit, which the
  # optimisation scores with wider kernels.
  if (runif(1) < 0.1) {
    units[1] <- sample(9:18, 1L)
    groups[1] <- sample(9:min(16L, units[1]), 1L)
  }
  N <- sum(units)
  R <- sample(1:3, 1L, prob = c(0.5, 0.3, 0.2))
  K <- sum(groups)
  firstGroup <- c(0L, cumsum(groups))[seq_len(nModes)]
  clu <- unlist(lapply(seq_len(nModes), function(m) {
    g <- sample(rep_len(seq_len(groups[m]), units[m])) - 1L
    if (runif(1) < 0.3) g <- sample.int(groups[m], units[m], TRUE) - 1L
    as.integer(g + firstGroup[m])
  }))
  M <- array(round(rnorm(N * N * R, sd = 2), sample(0:2, 1L)), c(N, N, R))
  if (runif(1) < 0.2) M[] <- sample(0:1, length(M), TRUE)
  weights <- array(pick(list(1, runif(N * N * R), sample(0:3, N * N * R, TRUE))),
                   c(N, N, R))
  lo <- array(runif(K * K * R, -3, 0), c(K, K, R))
  up <- lo + array(runif(K * K * R, 0, 4), c(K, K, R))
  slo <- matrix(runif(K * R, -3, 0), K, R)
  sup <- slo + matrix(runif(K * R, 0, 4), K, R)
  diagonal <- pick(c("same", "ignore", "seperate"))
  borderType <- pick(c("none", "inside", "outside"), prob = c(0.4, 0.3, 0.3))
  if (borderType == "none" && runif(1) < 0.6) {
    lo <- NULL; up <- NULL; slo <- NULL; sup <- NULL
  }
  if (diagonal != "seperate" && runif(1) < 0.5) { slo <- NULL; sup <- NULL }
  list(N = N, R = R, K = K, units = units, groups = groups,
       args = list(M = M, clu = clu, weights = weights,
                   nUnitsInModes = as.integer(units),
                   nClustersInModes = as.integer(groups), nClusters = K,
                   diagonal = diagonal, borderType = borderType,
                   bordersMatLower = lo, bordersMatUpper = up,
                   bordersSeperateLower = slo, bordersSeperateUpper = sup))
}

randomCase <- function(x) {
  f <- pick(list(toupper, tolower, identity, function(w)
    paste0(toupper(substr(w, 1, 1)), substring(w, 2))))
  f(x)
}

mutateString <- function(x, name) {
  words <- if (name == "diagonal") c("same", "ignore", "seperate") else
    c("none", "inside", "outside")
  pick(list(
    randomCase(pick(words)), "separate", "", " same", "none ", "SEPERATE",
    "Inside", NA_character_, c(words[1], words[2]), as.character(1:2)[1], character(0), 1, TRUE,
    NULL, list(words[1]), factor(words[1]), "s\xe4me", "\u00e9t\u00e9",
    strrep("x", 10000), pick(c("same", "ignore", "seperate", "none",
                                "inside", "outside")),
    hostileObject()))
}

# A double array of the given shape with some values replaced.
pokeValues <- function(x, howMany = NULL) {
  if (length(x) == 0) return(x)
  k <- if (is.null(howMany)) sample(c(1L, 1L, 2L, length(x)), 1L) else howMany
  idx <- sample.int(length(x), min(k, length(x)))
  v <- specialDouble()
  if (is.integer(x) && !is.na(v) && abs(v) < .Machine$integer.max &&
      v == round(v)) v <- as.integer(v)
  x[idx] <- v
  x
}

retype <- function(x) {
  d <- dim(x)
  y <- switch(pick(c("integer", "logical", "complex", "complexI", "raw",
                     "character", "list", "double")),
              integer = suppressWarnings(as.integer(x)),
              logical = as.logical(x),
              complex = as.complex(x),
              complexI = as.complex(x) + 1i,
              raw = suppressWarnings(as.raw(pmax(0, pmin(255, round(
                ifelse(is.finite(x), x, 0)))))),
              character = as.character(x),
              list = as.list(x),
              double = as.double(x))
  if (!is.null(d) && runif(1) < 0.8) dim(y) <- d
  y
}

reshape <- function(x, p) {
  N <- p$N; R <- p$R; K <- p$K
  dims <- pick(list(
    c(N, N), c(N, N, R, 1L), c(N + 1L, N, R), c(N, N + 1L, R),
    c(max(N - 1L, 0L), N, R), c(N, N, R + 1L), c(N, N, 0L), c(0L, 0L, R),
    c(0L, 0L, 0L), c(1L, 1L, 1L), c(K, K, R), c(K, K), c(K, R), c(K + 1L, K, R),
    c(K, K, max(R - 1L, 0L)), N * N * R, c(N * N * R, 1L, 1L)))
  n <- prod(dims)
  vals <- if (length(x) > 0 && is.atomic(x)) rep_len(as.vector(x), n) else
    rnorm(n)
  if (length(dims) == 1) return(vals)
  array(vals, dims)
}

mutateCube <- function(x, name, p) {
  op <- pick(c("hostile", "retype", "poke", "pokeAll", "reshape", "dropDim",
               "negative", "null"),
             prob = c(0.15, 0.15, 0.25, 0.1, 0.2, 0.05, 0.05, 0.05))
  if (is.null(x) && op %in% c("retype", "poke", "pokeAll", "dropDim",
                              "negative")) op <- "reshape"
  switch(op,
         hostile = hostileObject(),
         retype = retype(x),
         poke = pokeValues(x),
         pokeAll = pokeValues(x, length(x)),
         reshape = reshape(x, p),
         dropDim = as.vector(x),
         negative = -abs(x),
         null = NULL)
}

mutateMatrix <- function(x, name, p) {
  K <- p$K; R <- p$R
  op <- pick(c("hostile", "retype", "poke", "reshape", "cube", "null",
               "vector"))
  if (is.null(x) && op %in% c("retype", "poke", "vector")) op <- "reshape"
  switch(op,
         hostile = hostileObject(),
         retype = retype(x),
         poke = pokeValues(x),
         reshape = matrix(runif(prod(d <- pick(list(c(K + 1L, R), c(K, R + 1L),
                                                    c(R, K), c(0L, R), c(K, 0L),
                                                    c(1L, 1L), c(K, R))))),
                          d[1], d[2]),
         cube = array(runif(K * R), c(K, R, 1L)),
         null = NULL,
         vector = as.vector(x))
}

mutateIntvec <- function(x, name, p) {
  K <- p$K; N <- p$N
  op <- pick(c("hostile", "poke", "pokeDouble", "length", "factor", "double",
               "huge", "otherMode", "sumOff", "moreGroups", "negate", "empty",
               "complex", "named", "altrep"))
  if (length(x) == 0 && op %in% c("poke", "pokeDouble", "otherMode")) op <- "length"
  switch(op,
         hostile = hostileObject(),
         poke = { x[sample.int(length(x), 1L)] <- specialInt(K, N); x },
         pokeDouble = { y <- as.double(x); y[sample.int(length(y), 1L)] <-
           specialDouble(); y },
         length = pick(list(x[-1], c(x, 0L), c(x, x), x[seq_len(max(length(x) - 2L, 0L))],
                            c(x, NA_integer_), rep_len(x, 100L))),
         factor = factor(x),
         double = as.double(x) + pick(list(0, 0.5, -0.5, 0.9999)),
         huge = { x[sample.int(length(x), 1L)] <- hugeCount(); x },
         otherMode = { i <- sample.int(length(x), 1L)
         x[i] <- sample(c(0L, K - 1L, K, -1L), 1L); x },
         sumOff = { i <- sample.int(length(x), 1L)
         x[i] <- x[i] + sample(c(-2L, -1L, 1L, 2L), 1L); x },
         moreGroups = { i <- sample.int(length(x), 1L)
         x[i] <- x[i] + sample(1:4, 1L); x },
         negate = -x,
         empty = integer(0),
         complex = as.complex(x) + pick(list(0, 1i)),
         named = { names(x) <- paste0("n", seq_along(x)); x },
         # A compact sequence: R's ALTREP form, expanded when its data are read.
         altrep = pick(list(0:(max(length(x), 1L) - 1L), seq_len(length(x)),
                            seq.int(max(length(x), 1L), 1L))))
}

mutateScalar <- function(x, name, p) {
  op <- pick(c("hostile", "special", "huge", "double", "length", "offByOne",
               "zero", "negative", "string", "complex"))
  switch(op,
         hostile = hostileObject(),
         special = specialInt(p$K, p$N),
         huge = hugeCount(),
         double = p$K + pick(list(0.5, 0.9999, -0.5, -0.0001)),
         length = pick(list(c(x, x), integer(0), NULL, rep(x, 3))),
         offByOne = x + sample(c(-2L, -1L, 1L, 2L, p$N), 1L),
         zero = pick(list(0L, 0, FALSE, -0)),
         negative = -abs(x) - sample(0:3, 1L),
         string = as.character(x),
         complex = as.complex(x) + pick(list(0, 1i)))
}

# Inputs that reach the deep code with extreme, still well-typed values.
semanticMutation <- function(args, p) {
  op <- pick(c("allNaN", "nanWeights", "negWeights", "infCells", "swapBounds",
               "nanBounds", "oneUnit", "emptyNet", "noRelations", "moreGroups",
               "hugeValues", "zeroWeights", "infWeights"))
  N <- p$N; R <- p$R; K <- p$K
  switch(op,
         allNaN = { args$M[] <- NaN },
         nanWeights = { args$weights[] <- NaN },
         negWeights = { args$weights[] <- -abs(args$weights) - runif(length(args$weights)) },
         infCells = { args$M <- pokeValues(args$M, max(1L, length(args$M) %/% 3L)) },
         swapBounds = { t <- args$bordersMatLower; args$bordersMatLower <- args$bordersMatUpper
         args$bordersMatUpper <- t; t <- args$bordersSeperateLower
         args$bordersSeperateLower <- args$bordersSeperateUpper
         args$bordersSeperateUpper <- t },
         nanBounds = { if (!is.null(args$bordersMatLower))
           args$bordersMatLower <- pokeValues(args$bordersMatLower)
         if (!is.null(args$bordersSeperateUpper))
           args$bordersSeperateUpper <- pokeValues(args$bordersSeperateUpper) },
         oneUnit = { args$M <- array(rnorm(R), c(1L, 1L, R))
         args$weights <- array(1, c(1L, 1L, R)); args$clu <- 0L
         args$nUnitsInModes <- 1L
         args$nClustersInModes <- pick(list(1L, 2L, c(1L, 1L)))
         args$nClusters <- sum(args$nClustersInModes) },
         emptyNet = { args$M <- array(0, c(0L, 0L, R)); args$weights <- args$M
         args$clu <- integer(0); args$nUnitsInModes <- pick(list(integer(0), 0L))
         args$nClustersInModes <- pick(list(integer(0), 0L, 1L))
         args$nClusters <- sum(args$nClustersInModes) },
         noRelations = { args$M <- array(0, c(N, N, 0L)); args$weights <- args$M
         if (runif(1) < 0.5) { args$nClustersInModes[1] <- hugeCount()
         args$nClusters <- args$nClustersInModes[1] } },
         moreGroups = { args$nClustersInModes <- args$nClustersInModes + sample(1:3, 1L)
         args$nClusters <- as.integer(sum(args$nClustersInModes)) },
         hugeValues = { args$M[] <- pick(list(1e308, -1e308, 1e200)) * sign(rnorm(length(args$M))) },
         zeroWeights = { args$weights[] <- 0 },
         infWeights = { args$weights <- pokeValues(args$weights, length(args$weights)) })
  args
}

# Builds case `index` of the campaign with seed `seed`: the routine, its
# argument list and a short description of the mutations.
makeCase <- function(seed, index) {
  if (index %% 5L == 4L) return(makeCoreCase(seed, index))
  # One case in ten calls a start or projection routine (cases-starts.R).
  if (index %% 10L == 3L) return(makeStartCase(seed, index))
  set.seed(caseSeed(seed, index))
  routine <- routines[(index %% 3L) + 1L]
  p <- baseProblem()
  args <- p$args
  nMut <- sample(0:4, 1L, prob = c(0.1, 0.4, 0.25, 0.15, 0.1))
  what <- character(0)
  names <- argNames[[routine]]
  for (k in seq_len(nMut)) {
    # A mutation that does not apply to what an earlier one left (a
    # function has no elements to poke) falls back to a hostile object.
    if (runif(1) < 0.25) {
      args <- tryCatch(suppressWarnings(semanticMutation(args, p)),
                       error = function(e) args)
      what <- c(what, "semantic")
      next
    }
    a <- pick(names)
    kind <- argKind[[a]]
    args[a] <- list(tryCatch(suppressWarnings(switch(kind,
      cube = mutateCube(args[[a]], a, p),
      matrix = mutateMatrix(args[[a]], a, p),
      intvec = mutateIntvec(args[[a]], a, p),
      scalar = mutateScalar(args[[a]], a, p),
      string = mutateString(args[[a]], a))),
      error = function(e) hostileObject()))
    what <- c(what, a)
  }
  # How R signals warnings during the call: collected (the default), turned
  # into errors, or caught by tryCatch, which leaves the call at once.
  context <- pick(c("collect", "warn2", "tryCatchWarning"), prob = c(0.8, 0.1, 0.1))
  list(routine = routine, args = args[names], what = what, context = context)
}

# Checks the form of a successful result; returns NULL when it is right,
# otherwise a text saying what is wrong.
checkResult <- function(routine, res, args) {
  is3d <- function(x) is.double(x) && length(dim(x)) == 3L &&
    length(x) == prod(dim(x))
  if (routine == "critFunction") {
    if (!is.double(res) || length(res) != 1L || !is.null(attributes(res)))
      return("critFunction did not return one plain double")
    return(NULL)
  }
  if (!is.list(res)) return(paste(routine, "did not return a list"))
  if (routine == "tarvex") {
    if (!identical(names(res), c("bestCf", "bestClu", "IM")))
      return("tarvex: wrong names")
    if (!is.double(res$bestCf) || length(res$bestCf) != 1L)
      return("tarvex: bestCf is not one double")
    # A factor clu gives its codes, and its copy keeps the attributes; only
    # the storage type is part of the form.
    if (typeof(res$bestClu) != "integer") return("tarvex: bestClu is not integer")
    if (!is3d(res$IM)) return("tarvex: IM is not a 3-d double array")
    d <- dim(res$IM)
    if (d[1] != d[2]) return("tarvex: IM is not K x K x R")
    if (length(res$bestClu) > 0) {
      if (length(res$bestClu) != length(args$clu))
        return("tarvex: bestClu has another length than clu")
      codes <- as.vector(unclass(res$bestClu))
      if (anyNA(codes) || any(codes < 0L) || any(codes >= d[1]))
        return("tarvex: bestClu holds a group outside 0..K-1")
    } else if (length(args$clu) > 0 && res$bestCf != .Machine$double.xmax) {
      return("tarvex: empty bestClu with a real criterion")
    }
    return(NULL)
  }
  nm <- names(res)
  if (!(identical(nm, "meansByBlocs") ||
        identical(nm, c("meansByBlocs", "meansByCluDiag"))))
    return("meanByBlocks: wrong names")
  if (!is3d(res$meansByBlocs)) return("meanByBlocks: meansByBlocs not 3-d double")
  d <- dim(res$meansByBlocs)
  if (d[1] != d[2]) return("meanByBlocks: meansByBlocs not K x K x R")
  if (length(nm) == 2L) {
    dm <- dim(res$meansByCluDiag)
    if (!is.double(res$meansByCluDiag) || length(dm) != 2L ||
        dm[1] != d[1] || dm[2] != d[3])
      return("meanByBlocks: meansByCluDiag not K x R double")
    if (!(d[1] > 0 && d[3] > 0)) return("meanByBlocks: diagonal means of an empty shape")
  } else if (is.character(args$diagonal) && length(args$diagonal) == 1L &&
             identical(tolower(args$diagonal), "seperate") && d[1] > 0 && d[3] > 0) {
    return("meanByBlocks: diagonal means missing under seperate")
  }
  NULL
}

# Runs one case in this process.  Returns a list: outcome ("ok", "error",
# "bad-result", "changed-argument"), the condition class and message, any
# warnings, and a note on ALTREP arguments whose serialisation changed form.
runCase <- function(case) {
  if (isTRUE(case$start)) return(runStartCase(case))
  routine <- case$routine
  args <- case$args
  before <- lapply(args, function(a) serialize(a, NULL))
  warnings <- character(0)
  call <- function() {
    pkg <- if (is.null(case$package)) "Vellorin" else case$package
    do.call(.Call, c(list(paste0("_", pkg, "_", routine)), unname(args),
                     list(PACKAGE = pkg)), quote = TRUE)
  }
  outcome <- "ok"; cls <- ""; msg <- ""
  res <- NULL
  old <- options(warn = if (case$context == "warn2") 2 else 0)
  r <- tryCatch({
    if (case$context == "tryCatchWarning") {
      tryCatch(call(), warning = function(w) {
        structure(list(conditionMessage(w)), class = "fuzzWarningExit")
      })
    } else {
      withCallingHandlers(call(), warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    }
  }, error = function(e) e)
  options(old)
  if (inherits(r, "fuzzWarningExit")) {
    outcome <- "warning-exit"; msg <- r[[1]]
  } else if (inherits(r, "error")) {
    outcome <- "error"; cls <- class(r)[1]; msg <- conditionMessage(r)
  } else {
    bad <- if (is.null(case$package)) checkResult(routine, r, args)
           else checkCoreResult(routine, r, args)
    if (!is.null(bad)) { outcome <- "bad-result"; msg <- bad }
  }
  altrepNote <- FALSE
  for (i in seq_along(args)) {
    after <- serialize(args[[i]], NULL)
    if (!identical(before[[i]], after)) {
      if (identical(unserialize(before[[i]]), args[[i]], num.eq = FALSE,
                    single.NA = FALSE, attrib.as.set = FALSE)) {
        altrepNote <- TRUE
      } else {
        outcome <- "changed-argument"
        msg <- paste("argument", names(args)[i], "changed by", routine)
      }
    }
  }
  list(outcome = outcome, class = cls, message = msg, warnings = warnings,
       altrep = altrepNote)
}

# A fixed valid call and its result, run now and then to show that a failed
# call leaves nothing behind.
referenceCall <- function() {
  M <- array(c(1, 3, 2, 4, 0, 1, 1, 0, 2), c(3, 3, 1))
  list(.Call("_Vellorin_tarvex", M, c(0L, 1L, 1L), M * 0 + 1, 3L, 2L, "same",
             "none", NULL, NULL, NULL, NULL, PACKAGE = "Vellorin"),
       .Call("_Vellorin_critFunction", M, c(0L, 1L, 1L), M * 0 + 1, 2L, 3L,
             "seperate", "none", NULL, NULL, NULL, NULL, PACKAGE = "Vellorin"))
}

# Groups error messages: numbers become '#', line breaks are shown as \n.
normaliseMessage <- function(m) {
  m <- gsub("\n", "\\\\n", m)
  gsub("-?[0-9]+(\\.[0-9]+)?(e[+-]?[0-9]+)?", "#", m)
}
