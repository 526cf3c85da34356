# The checks of the cell values of a dense network: finite, squares that do
# not overflow a double, every relation with an observed cell.

# Infinite cells, cells whose squares overflow a double (the criterion sums
# them) and relations without an observed cell are refused.
checkCellValues <- function(A, naRm) {
  if (isTRUE(naRm) && anyNA(A)) {
    d <- dim(A)
    observed <- vapply(seq_len(d[3]), function(l) !all(is.na(A[, , l])), NA)
    if (!any(observed)) stop("'network' has no observed cell: every cell is NA", call. = FALSE)
    if (!all(observed)) {
      rel <- dimnames(A)[[3]] %||% as.character(seq_len(d[3]))
      stop("relation '", rel[!observed][1], "' of 'network' has no observed cell (all NA); ",
           "leave it out of the network", call. = FALSE)
    }
  }
  # min() and max() see NA, NaN and infinite values without a temporary copy;
  # only a network that has some looks for infinite ones.
  low <- min(A, na.rm = isTRUE(naRm)); high <- max(A, na.rm = isTRUE(naRm))
  if (!all(is.finite(c(low, high))) && any(is.infinite(A))) {
    stop("'network' holds infinite values", call. = FALSE)
  }
  checkMagnitude(max(abs(c(low, high)), na.rm = TRUE), length(A))
}

# The largest tie magnitude a network of `cells` cells may hold: its squared
# deviations, summed over all cells, must stay below the largest double.
checkMagnitude <- function(top, cells) {
  limit <- sqrt(.Machine$double.xmax / max(1, 4 * cells))
  if (is.finite(top) && top > limit) {
    stop("'network' holds values of magnitude up to ", format(top, digits = 3), ", whose squares ",
         "summed over its ", format(cells, big.mark = ","), " cells overflow a double (the limit ",
         "here is about ", format(limit, digits = 3), "); rescale the values (for example divide ",
         "them by ", format(10^ceiling(log10(top / limit)), digits = 3), ", or fit log1p() of them)",
         call. = FALSE)
  }
}
