# How many starts a default run (nstart not given) makes: defaultStarts()
# by the network's size, then more while they disagree, up to startBudget().
# Both count the network's cells by searchCells().
#
# The starts of a default run: as many as make 1e7 cell visits (the cells
# of the network, N x N x R, once per start), from 10 to 100; so 100 up to
# about 316 units, 40 at 500 and 10 from 1000 units on. Fewer than about 50
# starts miss basins reached by one start in ten.
defaultStarts <- function(cells) {
  as.integer(max(10, min(100, floor(1e7 / cells))))
}

# More starts while the starts disagree. When a default run (nstart not
# given) ends with its best criterion reached by at most one start in five,
# the best basin is rare and a better one may not have been hit at all: a
# round of as many starts as have run so far runs (the total doubles), their
# kinds continuing the start cycle and their seeds drawn after the earlier
# rounds', so the result stays reproducible sequentially and in parallel.
# Rounds go on while the starts still disagree, up to the budget of
# startBudget(): starts are cheap on small networks, where rare basins are
# common (real networks; the k above a planted one), and the budget leaves a
# large network at its default starts.
moreStarts <- function(job, runs, search, cells) {
  if (!is.null(search$nstart) || length(job$seeds) < 2L) return(runs)
  budget <- if (isTRUE(search$inRange)) rangeStartBudget(cells) else startBudget(cells)
  round <- 0L
  while (length(runs$cf) < budget && startsDisagree(runs)) {
    round <- round + 1L
    done <- length(job$seeds)
    extra <- job
    extra$given <- list()
    extra$seeds <- drawSeeds(min(length(runs$cf), budget - length(runs$cf)))
    extra$ctx$kindOffset <- done
    more <- withProgress(search$progress, runStarts(extra, length(extra$seeds), search$parallel, search$progress))
    n0 <- length(runs$cf)
    if (!is.null(more$best)) more$best$id <- more$best$id + n0
    best <- runs$best
    if (is.null(best) || (!is.null(more$best) && more$best$cf < best$cf)) best <- more$best
    runs <- list(cf = c(runs$cf, more$cf), key = c(runs$key, more$key),
                 seconds = c(runs$seconds, more$seconds), best = best,
                 extra = (runs$extra %||% 0L) + length(extra$seeds), rounds = round)
    job$seeds <- c(job$seeds, extra$seeds)
  }
  runs
}

# The best criterion reached by at most one start in five.
startsDisagree <- function(runs) {
  ok <- !is.na(runs$cf)
  if (!any(ok)) return(FALSE)
  5L * sum(runs$cf[ok] == min(runs$cf[ok])) <= length(runs$cf)
}

# The most starts a default run may reach by added rounds: as many as make
# 4e7 cell visits (the cells of the network, N x N x R, once per start), at
# most 2000; so 2000 on networks up to about 140 units, 440 at 300 units, 40
# at 1000 and no added start from 2000 units on.
startBudget <- function(cells) {
  as.integer(max(10, min(2000, floor(4e7 / cells))))
}

# The most starts a default run may reach by added rounds inside a range of
# k: one round at most (twice the default starts), within startBudget().
# The path of the range (fitPath()) then starts every setting from its
# neighbours' best splits and merges, which reach the rare basins the added
# rounds of a single fit look for, at a fraction of their cost
# (bench/krange-time/).
rangeStartBudget <- function(cells) {
  min(startBudget(cells), 2L * defaultStarts(cells))
}

# The cells a start visits, per relation: N x N for a one-mode network, the
# rows by the columns for a two-mode one (its square embedding holds no other
# cell, so counting the square would give it about a quarter of its starts).
searchCells <- function(net) {
  perRelation <- if (net$twoMode) prod(as.double(net$nUnits)) else sum(as.double(net$nUnits))^2
  perRelation * length(net$relNames)
}
