# More starts while the starts disagree. When a default run (nstart not
# given) ends with its best criterion reached by at most one start in five
# and its starts spread over many distinct end partitions (more than half
# as many as there were starts), the best basin is rare: a round of as many
# starts runs, their kinds continuing the start cycle and their seeds drawn
# after the first round's, so the result stays reproducible sequentially and
# in parallel. The budget: up to four rounds while the starts still
# disagree, on a network of at most `smallNetwork` units (starts are cheap
# there); none on a larger one, where many nearly equal end partitions are
# common above the planted k and extra rounds would double the time.
moreStarts <- function(job, runs, search) {
  nGen <- length(job$seeds)
  if (!is.null(search$nstart) || nGen < 2L) return(runs)
  units <- sum(job$prob$nUnits)
  rounds <- if (units <= smallNetwork) 4L else 0L
  if (!rounds) return(runs)
  for (round in seq_len(rounds)) {
    ok <- !is.na(runs$cf)
    if (!any(ok)) break
    reached <- sum(runs$cf[ok] == min(runs$cf[ok]))
    distinct <- length(unique(runs$key[ok]))
    if (5L * reached > length(runs$cf) || 2L * distinct <= length(runs$cf)) break
    done <- length(job$seeds)
    extra <- job
    extra$given <- list()
    extra$seeds <- drawSeeds(nGen)
    extra$ctx$kindOffset <- done
    more <- withProgress(search$progress, runStarts(extra, nGen, search$parallel, search$progress))
    n0 <- length(runs$cf)
    if (!is.null(more$best)) more$best$id <- more$best$id + n0
    best <- runs$best
    if (is.null(best) || (!is.null(more$best) && more$best$cf < best$cf)) best <- more$best
    runs <- list(cf = c(runs$cf, more$cf), key = c(runs$key, more$key),
                 seconds = c(runs$seconds, more$seconds), best = best,
                 extra = (runs$extra %||% 0L) + nGen)
    runs$rounds <- round
    job$seeds <- c(job$seeds, extra$seeds)
  }
  runs
}
