#' Simulate a large sparse network with planted groups
#'
#' Draws a valued one-mode network held by its ties alone (a sparse matrix of
#' package \pkg{Matrix}), never as a dense array, so that networks of
#' millions of units can be made: each unit sends `degree` ties, a share
#' `inside` of them to random units of its own group and the others to random
#' units of the other groups; each tie's value is drawn from `values`. Ties
#' drawn twice add up; self-ties are dropped.
#'
#' @param n The number of units.
#' @param k The number of groups; units are put into groups of (nearly)
#'   equal size, labels shuffled over the units.
#' @param degree The number of ties each unit sends.
#' @param inside The share of a unit's ties that go to its own group.
#' @param values A function of one argument `m` that returns `m` positive
#'   tie values. Default: uniform on 0.5 to 1.5 (real values, so that no two
#'   costs tie exactly).
#' @param seed `NULL`, or a number passed to [set.seed()]; the caller's
#'   random number stream is restored afterwards.
#' @return A list with `network` (an `n x n` `dgCMatrix`) and `partition`
#'   (the planted group of each unit).
#' @examples
#' sim <- plantedSparse(n = 2000, k = 4, degree = 10, seed = 1)
#' fit <- fitBlockmodel(sim$network, k = 4, engine = "sparse", seed = 1)
#' adjustedRandIndex(fit, sim$partition)
#' @export
plantedSparse <- function(n = 10000, k = 10, degree = 10, inside = 0.6,
                          values = function(m) stats::runif(m, 0.5, 1.5), seed = NULL) {
  whole <- function(x, low) is.numeric(x) && length(x) == 1L && !is.na(x) && x >= low && x == round(x)
  if (!whole(n, 2)) stop("'n' must be a whole number of at least 2", call. = FALSE)
  if (!whole(k, 1) || k > n) stop("'k' must be a whole number from 1 to 'n'", call. = FALSE)
  if (!whole(degree, 1) || degree >= n) stop("'degree' must be a whole number from 1 to n - 1", call. = FALSE)
  if (!is.numeric(inside) || length(inside) != 1L || is.na(inside) || inside < 0 || inside > 1 ||
      (k == 1 && inside < 1)) {
    stop("'inside' must be a share from 0 to 1 (1 when k is 1)", call. = FALSE)
  }
  if (!is.function(values)) stop("'values' must be a function of the number of values", call. = FALSE)
  withSeed(seed, {
    group <- sample(rep_len(seq_len(k), n))
    members <- order(group)
    size <- tabulate(group, k)
    first <- cumsum(c(0L, size))[seq_len(k)]
    from <- rep.int(seq_len(n), degree)
    own <- group[from]
    target <- own
    out <- stats::runif(length(from)) >= inside
    if (k > 1) target[out] <- (own[out] + sample.int(k - 1L, sum(out), replace = TRUE) - 1L) %% k + 1L
    to <- members[first[target] + pmin(size[target], floor(stats::runif(length(from)) * size[target]) + 1)]
    keep <- from != to
    x <- values(sum(keep))
    if (!is.numeric(x) || length(x) != sum(keep) || anyNA(x) || any(x < 0)) {
      stop("'values' must return as many values as asked for, none negative or NA", call. = FALSE)
    }
    network <- Matrix::sparseMatrix(i = from[keep], j = to[keep], x = as.double(x), dims = c(n, n))
    list(network = network, partition = group)
  })
}
