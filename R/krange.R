# Fitting over a range of numbers of groups and choosing one.

# The candidate settings of k, a matrix with one row per candidate and one
# column per mode; NULL when k is one setting.
kRange <- function(k, net) {
  nModes <- length(net$nUnits)
  if (is.list(k)) {
    if (length(k) != nModes) {
      stop("a list 'k' gives the numbers of groups to try for each mode; it has ", length(k),
           " elements but the network has ", nModes, if (nModes == 1L) " mode" else " modes",
           call. = FALSE)
    }
    lapply(k, checkKValues, net = net)
    ks <- as.matrix(expand.grid(lapply(k, as.integer), KEEP.OUT.ATTRS = FALSE))
  } else if (is.matrix(k)) {
    if (ncol(k) != nModes) {
      stop("a matrix 'k' has one row per setting and one column per mode (", nModes, ")",
           call. = FALSE)
    }
    checkKValues(k, net)
    ks <- k
  } else if (nModes == 1L && length(k) > 1L) {
    checkKValues(k, net)
    ks <- matrix(k, ncol = 1L)
  } else {
    return(NULL)
  }
  storage.mode(ks) <- "integer"
  for (m in seq_len(nModes)) {
    over <- which(ks[, m] > net$nUnits[m])
    if (length(over)) {
      stop("'k' asks for ", ks[over[1], m], " groups in ",
           if (nModes > 1L) paste0("mode '", net$modeNames[m], "', which has ") else "a network of ",
           net$nUnits[m], " units; every value of a range must be at most the units of its mode",
           call. = FALSE)
    }
  }
  if (anyDuplicated(ks)) stop("a range 'k' lists each setting once; ", paste(ks[anyDuplicated(ks), ], collapse = ", "),
                              " comes twice",
                              if (nModes == 1L) " (a square network is one-mode unless twoMode = TRUE or 'modes' is given)",
                              call. = FALSE)
  colnames(ks) <- net$modeNames
  ks
}

checkKValues <- function(v, net) {
  if (!is.numeric(v) || !length(v) || anyNA(v) || any(!is.finite(v)) || any(v < 1) ||
      any(v != round(v))) {
    stop("every value of a range 'k' must be a whole number of groups of at least 1", call. = FALSE)
  }
  invisible(v)
}

# The fits of a range of k (each without the call), the table of their
# criteria and ICL, and the chosen one, which holds them and the call. The
# fits are searched under the model named (least squares for real values);
# model = "auto" on counts or 0/1 ties fits the range under the plain and
# the degree-corrected model and keeps the one with the larger best ICL.
fitKRange <- function(net, ks, settings, search) {
  if (length(search$given)) {
    stop("'start' partitions fit one 'k'; give a start word or none with a range of 'k'", call. = FALSE)
  }
  nativeDiag <- settings$nativeDiag
  model <- resolveModel(settings$model, net, nativeDiag)
  fitRangeRuns(net, ks, settings, search, model, rangeRuns(model, net, settings, ks))
}

# The range of the runs of `plan` (rangeRuns()): each run's fits and their
# ICL under its models, the model with the best ICL, and its chosen fit.
fitRangeRuns <- function(net, ks, settings, search, model, plan) {
  nativeDiag <- settings$nativeDiag
  runs <- list()
  for (run in plan$runs) {
    fitted <- runFits(net, ks, settings, search, run$searched, auto = model$name == "auto")
    runs <- c(runs, list(if (!is.null(fitted)) scoreRun(fitted, run, net, nativeDiag)))
    if (is.null(fitted)) break
  }
  # A search of "auto" that refused a value the fit leaves out: the plain
  # model's refusal gives the least-squares range of before, scored by both
  # of its models; the degree-corrected one's leaves the plain model alone.
  if (is.null(runs[[1]])) {
    plan <- list(runs = list(list(searched = "gaussian", models = model$candidates)),
                 searchedWhy = paste0("every k searched by least squares (the search under ",
                                      modelTitle(model$candidates[1]), " refuses a value of a cell it leaves out)"))
    return(fitRangeRuns(net, ks, settings, search, model, plan))
  }
  if (length(runs) > 1L && is.null(runs[[2]]) && is.null(plan$note)) {
    plan$note <- "the degree-corrected search refuses a value of a cell it leaves out"
  }
  runs <- Filter(Negate(is.null), runs)
  icl <- do.call(c, lapply(runs, `[[`, "icl"))
  criteria <- do.call(c, lapply(runs, function(r) lapply(r$icl, function(v) r$criterion)))
  choice <- chooseModel(icl, criteria)
  run <- runs[[which(vapply(runs, function(r) choice$name %in% names(r$icl), TRUE))]]
  fits <- run$fits
  tab <- as.data.frame(ks)
  names(tab) <- if (ncol(ks) == 1L) "k" else paste0("k.", colnames(ks))
  tab$criterion <- run$criterion
  tab$explained <- vapply(fits, explainedShare, 0)
  tab$ICL <- icl[[choice$name]]
  chosen <- chooseSetting(tab, ks)
  tab$chosen <- seq_len(nrow(tab)) == chosen
  best <- fits[[chosen]]
  reason <- if (identical(settings$model, "auto")) {
    paste(c(model$why, plan$searchedWhy, plan$note, choice$why), collapse = "; ")
  }
  buildFit(net, nativeGroups(fitModes(best), ks[chosen, ]), settingsFor(run$settings, net, ks[chosen, ]),
           fitRecord(best), call = search$call, model = fitModel(best),
           range = list(table = tab, model = choice$name,
                        modelICL = if (length(icl) > 1L) vapply(names(icl), function(m) bestICL(icl[[m]], criteria[[m]]), 0),
                        reason = reason, fits = fits))
}

# The searches of a range: a list of runs, each the model its fits are
# searched under and the models whose ICL scores them. A named count or 0/1
# model is searched as named; real values (and "gaussian-blocks") are
# searched by least squares and scored by one or both Gaussian models;
# model = "auto" on counts or 0/1 ties runs the plain model and, where the
# degree-corrected one can be searched (the engine, no bounds, a tie of
# every unit), that one too (`note` says why not otherwise).
rangeRuns <- function(model, net, settings, ks) {
  if (model$name != "auto" || "gaussian" %in% model$candidates) {
    searched <- if (model$name %in% c("auto", "gaussian-blocks")) "gaussian" else model$name
    return(list(runs = list(list(searched = searched, models = model$candidates))))
  }
  plain <- model$candidates[1]
  runs <- list(list(searched = plain, models = plain))
  dc <- "degree-corrected"
  trial <- settings; trial$model <- dc
  refused <- tryCatch({ checkSearchModel(net, settingsFor(trial, net, ks[1, ])); NULL },
                      error = function(e) conditionMessage(e))
  if (!is.null(refused)) {
    return(list(runs = runs, searchedWhy = paste0("every k searched under ", modelTitle(plain)),
                note = paste0("the degree-corrected model is left out (", sub("; .*$", "", refused), ")")))
  }
  list(runs = c(runs, list(list(searched = dc, models = dc))),
       searchedWhy = paste0("every k searched under ", modelTitle(plain), " and under ", modelTitle(dc)))
}

# The fits of every setting of a range under the searched model, improved
# along the path, and the settings they were fitted with.
rangeFits <- function(net, ks, settings, search, searched) {
  each <- search
  each$call <- NULL
  # The start context depends on the network (as the model's starts read
  # it) alone: computed once, for the largest k of each mode, and cut to
  # each setting's k.
  each$context <- rangeContext(each, startNetwork(net, searched), ks, settings$nativeDiag)
  each$inRange <- TRUE
  fitSettings <- rangeFitSettings(settings, searched)
  fits <- lapply(seq_len(nrow(ks)), function(r) fitGroups(net, ks[r, ], fitSettings, each))
  list(fits = fitPath(fits, ks, net, fitSettings, each), settings = fitSettings)
}

# A run's fits scored: the ICL of every fit under each of the run's models
# (from the fit's native statistics) and the fits' criteria.
scoreRun <- function(fitted, run, net, nativeDiag) {
  stats <- lapply(fitted$fits, function(f) partitionStatistics(net, fitNativeGroups(f), nativeSettings(f$k, nativeDiag)))
  hyper <- if ("gaussian-blocks" %in% run$models) gaussianHyper(net, nativeDiag)
  fitted$icl <- lapply(stats::setNames(run$models, run$models), function(m) {
    vapply(seq_along(fitted$fits), function(r) modelICL(m, fitted$fits[[r]], stats[[r]], net, nativeDiag, hyper), 0)
  })
  fitted$criterion <- vapply(fitted$fits, function(f) f$criterion, 0)
  fitted
}

# The fits of a run (rangeFits()); under model = "auto" NULL where the
# native search refuses a value of a cell the fit leaves out (a self-tie of
# 7 under diagonal = "ignore" among 0/1 ties: the values' check counts only
# the fitted cells, the search's every cell of positive weight).
runFits <- function(net, ks, settings, search, searched, auto) {
  if (!auto || searched == "gaussian") return(rangeFits(net, ks, settings, search, searched))
  tryCatch(rangeFits(net, ks, settings, search, searched), error = function(e) {
    if (grepl("does not take the value", conditionMessage(e), fixed = TRUE)) NULL else stop(e)
  })
}

# The best ICL of a model over the settings: Inf where the one-variance
# Gaussian model fits a setting exactly (criterion 0, ICL NA).
bestICL <- function(icl, criterion) {
  if (any(is.na(icl) & criterion <= 0)) return(Inf)
  if (!any(is.finite(icl))) return(-Inf)
  max(icl[is.finite(icl)])
}

# Of the candidate models (a list of ICL columns, one per model, and the
# criteria of the fits each scores), the one whose best setting has the
# larger ICL, and why.
chooseModel <- function(icl, criteria) {
  if (length(icl) == 1L) return(list(name = names(icl), why = NULL))
  best <- vapply(names(icl), function(m) bestICL(icl[[m]], criteria[[m]]), 0)
  name <- names(icl)[which.max(best)]
  other <- names(icl)[-which.max(best)][1]
  list(name = name, why = paste0(modelTitle(name), " has the larger ICL (",
                                 format(round(best[[name]], 1), nsmall = 1), " against ",
                                 format(round(best[[other]], 1), nsmall = 1), " for ", modelTitle(other), ")"))
}

# The start context of a range, computed once for the largest k of each
# mode (NULL when the settings' searches make no generated starts). The
# projection of a single k has k leading directions from a random block of
# k + 2 columns, so the range's context (one block, the leading k of the
# largest k's directions) draws less from R's stream than one per setting.
rangeContext <- function(search, net, ks, nativeDiag) {
  if (identical(search$nstart, 0L)) return(NULL)
  kmax <- as.integer(apply(ks, 2L, max))
  ctx <- startContext(search$strategy, net, kmax, nativeDiag, threads = search$threads %||% defaultThreads())
  # A sampled projection of a network held by its ties has one column per
  # group of all modes, not leading directions in order: its settings keep
  # their own.
  if (isTRUE(ctx$sampled)) return(NULL)
  ctx
}

# The context of a range cut to the setting k: the leading k directions of
# each mode's projection (none for one group).
contextOfK <- function(ctx, k) {
  ctx$k <- k
  if (!is.null(ctx$projection)) {
    ctx$projection <- lapply(seq_along(k), function(m) {
      P <- ctx$projection[[m]]
      if (k[m] < 2L || is.null(P)) NULL else P[, seq_len(min(k[m], ncol(P))), drop = FALSE]
    })
  }
  ctx
}

# The setting with the largest ICL. Where every setting has the same
# criterion (a constant network, say) the smallest setting; where the ICL
# is missing because a setting fits every cell exactly (the one-variance
# Gaussian model of a criterion of 0), the smallest such setting.
chooseSetting <- function(tab, ks) {
  bySize <- order(rowSums(ks), seq_len(nrow(ks)))
  crit <- tab$criterion
  if (all(crit == crit[1])) return(bySize[1])
  exact <- bySize[crit[bySize] <= 0 & is.na(tab$ICL[bySize])]
  if (length(exact)) return(exact[1])
  if (!any(is.finite(tab$ICL))) return(bySize[1])
  which.max(replace(tab$ICL, !is.finite(tab$ICL), -Inf))
}

# Where the choice sits on the edge of its range: a sentence per mode that
# suggests a wider range, or NULL.
edgeOfRange <- function(tab) {
  kcols <- grep("^k", names(tab))
  ch <- which(tab$chosen)
  notes <- character(0)
  for (j in kcols) {
    v <- tab[[j]]; at <- v[ch]
    mode <- if (length(kcols) > 1L) paste0(" of mode '", sub("^k\\.", "", names(tab)[j]), "'") else ""
    if (length(unique(v)) < 2L) next
    if (at == max(v)) {
      notes <- c(notes, paste0("The choice is the largest k", mode, " in the range (", at,
                               "): a larger k may fit better; try a wider range, for example up to ",
                               2L * at, "."))
    } else if (at == min(v) && at > 1L) {
      notes <- c(notes, paste0("The choice is the smallest k", mode, " in the range (", at,
                               "): a smaller k may fit better; try a range from 1."))
    }
  }
  if (length(notes)) notes
}

# Integrated classification likelihood of a Gaussian block model with one
# variance for all cells (see ?fitBlockmodel, section Choosing k): n the
# counted cells; for an undirected network each pair once, so the criterion
# is half of the fit's plus half of its self-ties' terms (`selfTies`) and
# the blocks g <= h are the parameters.
gaussianICL <- function(fit, net, n, nativeDiag, selfTies = 0) {
  C <- fit$criterion
  if (isTRUE(net$undirected)) C <- (C + selfTies) / 2
  # A criterion of 0 fits every cell exactly: the likelihood is unbounded.
  if (!(C > 0)) return(NA_real_)
  k <- fit$k
  R <- length(net$relNames)
  K <- sum(k)
  blocks <- if (net$twoMode) prod(k) else if (isTRUE(net$undirected)) K * (K + 1) / 2 else K^2
  params <- blocks * R + if (!net$twoMode && nativeDiag == "seperate") K * R else 0
  groupTerm <- sum(vapply(seq_along(k), function(m) {
    nm <- fit$sizes[[m]]; Nm <- net$nUnits[m]
    -((k[m] - 1) / 2) * log(Nm) + sum(nm[nm > 0] * log(nm[nm > 0] / Nm))
  }, 0))
  -(n / 2) * (log(2 * pi * C / n) + 1) - (params / 2) * log(n) - 0.5 * log(n) + groupTerm
}

#' Fits over a range of numbers of groups
#'
#' `fitBlockmodel()` with a range of `k` (for example `k = 2:6`, or for a
#' two-mode network a list with the values to try for each mode) fits each
#' setting with the same start strategy, improves each from its
#' neighbours' fits (a path; see the section Choosing k of
#' [fitBlockmodel()]) and returns the fit it chooses by the integrated
#' classification likelihood (ICL) of a block model that suits the ties
#' (each k searched under it, least squares for real values; argument `model`), with the whole table and every fit. The object is that chosen fit: `partition()`, `blockMeans()`,
#' `fitted()`, `summary()` and the other methods of a fit work on it as
#' they do on any fit. `print()` shows the table, then the chosen fit;
#' `plot()` draws the criterion, the explained share and the ICL against k
#' (for a grid of two modes: one line per k of the first mode against the
#' k of the second; `plot(x, type = "fit")`, or any `type` of [plot.vellorin()], draws the
#' chosen blockmodel).
#'
#' @param x A `"vellorin_krange"` object from [fitBlockmodel()].
#' @param type `"criteria"` (default), `"fit"` (the chosen blockmodel) or a
#'   `type` of [plot.vellorin()].
#' @param digits Significant digits.
#' @param ... Passed to the print or plot method of the chosen fit.
#' @return `print()` and `plot()` return `x` invisibly.
#' @section Components: Besides those of a fit (see [fitBlockmodel()]):
#'   \describe{
#'   \item{krange}{a data frame with one row per setting: the numbers of
#'     groups, `criterion`, `explained` (share of the sum of squares of one
#'     group per mode), `ICL` (under the model) and `chosen`;}
#'   \item{model}{the block model of the ICL: `"gaussian"`, `"poisson"`,
#'     `"bernoulli"`, `"gaussian-blocks"` or `"degree-corrected"`;}
#'   \item{modelReason}{with `model = "auto"`, why the values and the fits
#'     gave that model and what was searched;}
#'   \item{modelICL}{with `model = "auto"`, the best ICL over the settings
#'     of each of the two models it chose between;}
#'   \item{fits}{the fits, in the order of the table (each under the searched model, its `model`); a fit that the path
#'     tried has `path`: the number of path starts, where they came from,
#'     whether they lowered the criterion and the criterion before them
#'     (their results are counted in `criteria`, `nstart` and `reached`).}
#'   }
#' @examples
#' sim <- plantedPartition(k = 3, sizes = 8, noise = 0.3)
#' fits <- fitBlockmodel(sim$network, k = 1:5, nstart = 4, seed = 1)
#' fits
#' plot(fits)
#' table(partition(fits), sim$partition)
#' @name vellorin-krange
NULL

#' @rdname vellorin-krange
#' @export
print.vellorin_krange <- function(x, digits = getOption("digits") - 3L, ...) {
  cat("Blockmodels over a range of k: ", nrow(x$krange), " settings\n", sep = "")
  tab <- x$krange
  note <- engineOf(x)$shareNote(tab$explained)
  tab$explained <- vapply(tab$explained, formatShare, "")
  tab$criterion <- format(tab$criterion, digits = 10)
  tab$ICL <- format(round(tab$ICL, 1), nsmall = 1)
  tab$chosen <- ifelse(tab$chosen, "<--", "")
  print(tab, row.names = FALSE, right = TRUE)
  cat("Chosen by the ICL of ", modelTitle(x$model %||% "gaussian"),
      if (!is.null(x$modelReason)) paste0(" (model = \"auto\": ", x$modelReason, ")"), ".\n", sep = "")
  edge <- edgeOfRange(x$krange)
  if (length(edge)) cat(strwrap(edge), sep = "\n")
  if (!is.null(note)) cat(strwrap(note), sep = "\n")
  cat("\n")
  NextMethod()
}

#' @rdname vellorin-krange
#' @export
plot.vellorin_krange <- function(x, type = "criteria", ...) {
  if (!identical(type, "criteria")) {
    # The chosen blockmodel, as plot() draws any fit ("fit": its default).
    if (identical(type, "fit")) return(invisible(NextMethod(type = "network")))
    return(invisible(NextMethod()))
  }
  tab <- x$krange
  kcols <- grep("^k", names(tab))
  op <- graphics::par(mfrow = c(1L, 2L), mar = c(4.5, 4.5, 2.5, 4.5))
  on.exit(graphics::par(op))
  if (length(kcols) > 1L) return(invisible(plotKGrid(x, tab, kcols, ...)))
  xvals <- tab[[kcols]]
  graphics::plot(xvals, tab$criterion, type = "b", pch = 19, xaxt = "n", xlab = "k",
                 ylab = "criterion", main = "Criterion and explained share", ...)
  graphics::axis(1, at = xvals)
  usr <- graphics::par("usr")
  # The share spans the plotted criteria's range inside the axes' 4 % margins,
  # so that its lowest and highest points are not cut by the box.
  pad <- diff(usr[3:4]) * 0.04 / 1.08
  usr[3:4] <- usr[3:4] + c(pad, -pad)
  ex <- 100 * tab$explained
  if (any(is.finite(ex))) {
    rng <- range(ex, na.rm = TRUE); if (diff(rng) == 0) rng <- rng + c(-1, 1)
    scaled <- usr[3] + (ex - rng[1]) / diff(rng) * (usr[4] - usr[3])
    graphics::lines(xvals, scaled, type = "b", lty = 2, pch = 1, col = "grey40")
    ticks <- pretty(rng)
    ticks <- ticks[ticks >= rng[1] & ticks <= rng[2]]
    graphics::axis(4, at = usr[3] + (ticks - rng[1]) / diff(rng) * (usr[4] - usr[3]), labels = ticks,
                   col.axis = "grey40")
    graphics::mtext("explained share (%), dashed", side = 4, line = 3, col = "grey40")
  }
  iclPanel(xvals, tab$ICL, "k", ...)
  graphics::axis(1, at = xvals)
  ch <- which(tab$chosen)
  graphics::points(xvals[ch], tab$ICL[ch], pch = 1, cex = 2.2, col = "red", lwd = 2)
  invisible(x)
}

# The ICL against k; settings without a finite ICL (a criterion of 0
# under the one-variance Gaussian model) are left out, and a note says so
# when none has one.
iclPanel <- function(xvals, icl, xlab, ...) {
  ok <- is.finite(icl)
  graphics::plot(xvals, ifelse(ok, icl, NA), type = "b", pch = 19, xaxt = "n", xlab = xlab, ylab = "ICL",
                 ylim = if (any(ok)) range(icl[ok]) else c(0, 1), main = "ICL (higher is better)", ...)
  if (!any(ok)) graphics::text(mean(range(xvals)), 0.5, "no finite ICL:\nevery setting fits exactly")
}

# A grid of two or more modes: the last mode's k on the x axis, one line
# per setting of the other modes.
plotKGrid <- function(x, tab, kcols, ...) {
  xk <- tab[[kcols[length(kcols)]]]
  lineOf <- do.call(paste, c(unname(tab[kcols[-length(kcols)]]), sep = ","))
  lines <- unique(lineOf)
  cols <- grDevices::hcl.colors(max(2L, length(lines)), "Dark 3")[seq_along(lines)]
  xlab <- names(tab)[kcols[length(kcols)]]
  draw <- function(y, ylab, main, ...) {
    ok <- is.finite(y)
    graphics::plot(xk, ifelse(ok, y, NA), type = "n", xaxt = "n", xlab = xlab, ylab = ylab, main = main,
                   ylim = if (any(ok)) range(y[ok]) else c(0, 1), ...)
    graphics::axis(1, at = sort(unique(xk)))
    for (i in seq_along(lines)) {
      at <- which(lineOf == lines[i]); at <- at[order(xk[at])]
      graphics::lines(xk[at], y[at], type = "b", pch = 19, col = cols[i], lty = i)
    }
    ch <- which(tab$chosen)
    graphics::points(xk[ch], y[ch], pch = 1, cex = 2.2, col = "red", lwd = 2)
  }
  draw(tab$criterion, "criterion", "Criterion", ...)
  graphics::legend("topright", legend = paste(paste(names(tab)[kcols[-length(kcols)]], collapse = ","), "=", lines),
                   col = cols, lty = seq_along(lines), pch = 19, bty = "n", cex = 0.8)
  draw(tab$ICL, "ICL", "ICL (higher is better)", ...)
  x
}
