# The block means of the fast kernels against a plain R computation of the
# same definition: the mean of each block's cells; under "ignore" and
# "seperate" the diagonal cells are left out (and averaged per group under
# "seperate"), and an empty diagonal block takes the mean of the ties among
# the units of its group's mode.
plain_means <- function(M, clu, nUnits, K, diagonal) {
  N <- dim(M)[1]
  R <- dim(M)[3]
  mode <- rep(seq_along(nUnits), nUnits)
  own <- diagonal != "same"
  means <- array(NaN, c(K, K, R))
  diag_means <- if (diagonal == "seperate") matrix(NaN, K, R) else NULL
  for (l in seq_len(R)) {
    X <- M[, , l]
    off <- X
    diag(off) <- NA
    for (g in seq_len(K)) {
      rows <- which(clu == g - 1)
      if (!is.null(diag_means) && length(rows)) diag_means[g, l] <- mean(X[cbind(rows, rows)])
      for (h in seq_len(K)) {
        cols <- which(clu == h - 1)
        cells <- if (own && g == h) off[rows, cols] else X[rows, cols]
        cells <- cells[!is.na(cells) | !own | g != h]
        if (length(cells)) {
          means[g, h, l] <- mean(cells)
        } else if (own && g == h && length(rows)) {
          m <- mode[rows[1]]
          units <- which(mode == m)
          means[g, h, l] <- mean(off[units, units], na.rm = TRUE)
        }
      }
    }
  }
  list(means = means, diagonalMeans = diag_means)
}

test_that("block means agree with the plain computation under every diagonal option", {
  set.seed(3)
  M <- array(round(rnorm(7 * 7 * 2), 2), c(7, 7, 2))
  cases <- list(
    list(clu = c(0L, 1L, 1L, 0L, 2L, 2L, 2L), nUnits = 7L, K = 3L),
    # Two modes; group 1 of mode 0 holds a single unit.
    list(clu = c(0L, 0L, 1L, 2L, 3L, 3L, 2L), nUnits = c(3L, 4L), K = 4L)
  )
  for (case in cases) for (diagonal in c("same", "ignore", "seperate")) {
    got <- denseBlockMeans(M, case$clu, case$nUnits, case$K, diagonal)
    want <- plain_means(M, case$clu, case$nUnits, case$K, diagonal)
    expect_equal(got, want, tolerance = 1e-12, info = diagonal)
  }
})

test_that("input the kernels cannot take is refused with a message", {
  M <- array(1, c(3, 3, 1))
  expect_error(denseBlockMeans(M, c(0L, 1L, 1L), 3L, 2L, "separate"), "diagonal must be")
  expect_error(denseBlockMeans(M, c(0L, 2L, 1L), 3L, 2L), "does not fit")
  expect_error(denseBlockMeans(M, c(0L, 1L), 3L, 2L), "does not fit")
  expect_error(denseBlockMeans(M, c(0L, 1L, 1L), c(1L, 1L), 2L), "does not fit")
  expect_error(denseBlockMeans(matrix(1, 3, 3), c(0L, 1L, 1L), 3L, 2L), "units x units x relations")
})
