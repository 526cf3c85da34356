# Native starting partitions: reproducible from their seeds whatever the
# threads, every group of every mode non-empty, the profiles they read, and
# starts that find planted groups.

# Two well separated clouds per mode of a projection.
clouds <- function(sizes, d = 3, gap = 6) {
  do.call(rbind, lapply(seq_along(sizes), function(g) matrix(rnorm(sizes[g] * d, mean = gap * g), sizes[g], d)))
}

# A small adjusted Rand index (no package needed).
ari <- function(a, b) {
  tab <- table(a, b); n <- sum(tab); c2 <- function(x) sum(x * (x - 1) / 2)
  e <- c2(rowSums(tab)) * c2(colSums(tab)) / c2(n)
  (c2(tab) - e) / ((c2(rowSums(tab)) + c2(colSums(tab))) / 2 - e)
}

test_that("a start depends on its kind and seed only: the same on 1 and 4 threads, in any batch", {
  set.seed(1)
  nUnits <- c(30L, 20L); k <- c(3L, 4L)
  proj <- list(clouds(c(10, 10, 10)), clouds(c(5, 5, 5, 5), d = 2))
  M <- array(rpois(50 * 50 * 2, 1), c(50, 50, 2))
  kinds <- rep(0:4, each = 6)
  seeds <- c(seq_len(29), 2^53)
  args <- list(nUnits = nUnits, k = k, kinds = kinds, seeds = seeds, projection = proj, network = M, diagonal = "seperate",
               kmeans = list(sampled = c(20, 5, 12), seeding = c(0, 1, 12)))
  one <- do.call(buildStarts, c(args, threads = 1L))
  expect_identical(do.call(buildStarts, c(args, threads = 4L)), one)
  # Profile lengths given instead of computed change nothing.
  norms <- profileColumns(M, integer(0), "seperate")$norms
  expect_identical(do.call(buildStarts, c(args, norms = list(norms))), one)
  # Start 7 alone, built by itself, is column 7 of the batch.
  alone <- do.call(buildStarts, modifyList(args, list(kinds = kinds[7], seeds = seeds[7])))
  expect_identical(alone[, 1], one[, 7])
  # Different seeds give different starts (a generator stuck on one state
  # gives the same partition for every seed).
  expect_gt(length(unique(lapply(1:6, function(s) one[, s]))), 4)
})

test_that("the generator is the documented one: fixed starts for fixed seeds", {
  # Random kind, one mode of 8 units in 3 groups. The expected starts come
  # from a separate implementation of the generator's rules (xoshiro256** from
  # four SplitMix64 outputs, integers below n by rejection of draws under
  # 2^64 mod n; groups 0, 1, 2 then uniform groups, shuffled from the top),
  # so a change of the generator or its mappings on any platform shows here.
  s <- buildStarts(8L, 3L, kinds = c(0, 0, 0), seeds = c(0, 1, 2^53))
  expect_identical(s, matrix(c(0L, 2L, 2L, 1L, 0L, 1L, 1L, 2L,
                               2L, 2L, 1L, 2L, 1L, 1L, 0L, 2L,
                               1L, 0L, 2L, 1L, 0L, 1L, 2L, 1L), 8L, 3L))
})

test_that("every group of every mode is non-empty, for every kind, up to k = n", {
  set.seed(2)
  M <- array(0, c(12, 12, 1)); M[1:5, 1:5, 1] <- 1  # most profiles alike: empty groups to fill
  h <- sparseNetworkHandle(12L, c(5L, 7L), 1L, rows = which(M[, , 1] != 0, arr.ind = TRUE)[, 1] - 1L,
                           cols = which(M[, , 1] != 0, arr.ind = TRUE)[, 2] - 1L, relation = NULL,
                           values = M[M != 0], weights = NULL, absent = rep(1, 4))
  cases <- list(list(nUnits = 12L, k = 1L), list(nUnits = 12L, k = 5L), list(nUnits = 12L, k = 12L),
                list(nUnits = c(5L, 7L), k = c(2L, 7L)), list(nUnits = c(5L, 7L), k = c(5L, 3L)),
                list(nUnits = c(5L, 7L), k = c(1L, 6L)))
  for (cs in cases) for (network in list(M, h)) {
    # A projection with many equal rows: k-means leaves groups empty.
    proj <- lapply(cs$nUnits, function(n) matrix(c(rep(0, n - 1), 1), n, 2))
    st <- buildStarts(cs$nUnits, cs$k, kinds = rep(0:4, 4), seeds = 1:20, projection = proj,
                      network = network, diagonal = "same", kmeans = list(sampled = c(20, 5, 3)))
    groupStart <- cumsum(cs$k) - cs$k
    mode <- rep(seq_along(cs$nUnits), cs$nUnits)
    for (s in seq_len(ncol(st))) for (m in seq_along(cs$k)) {
      g <- st[mode == m, s] - groupStart[m]
      expect_identical(sort(unique(g)), seq_len(cs$k[m]) - 1L,
                       label = paste("k", paste(cs$k, collapse = "+"), "start", s, "mode", m))
    }
  }
})

test_that("k-means++ reads the profiles' lengths and Gram columns, dense and sparse alike", {
  set.seed(4)
  A <- array(rpois(9 * 9 * 2, 1.2) * runif(9 * 9 * 2), c(9, 9, 2))
  at <- which(A != 0, arr.ind = TRUE)
  h <- sparseNetworkHandle(9L, 9L, 2L, rows = at[, 1] - 1L, cols = at[, 2] - 1L, relation = at[, 3] - 1L,
                           values = A[at], weights = NULL, absent = c(1, 1))
  for (diagonal in c("same", "ignore", "seperate")) {
    # The profiles written out: row and column of every relation.
    P <- do.call(cbind, lapply(1:2, function(l) {
      B <- A[, , l]; d <- diag(B)
      if (diagonal != "same") diag(B) <- 0
      cbind(B, t(B), if (diagonal == "seperate") d)
    }))
    G <- tcrossprod(P)
    for (network in list(A, h)) {
      got <- profileColumns(network, c(1, 4, 9), diagonal)
      expect_equal(got$norms, rowSums(P^2), tolerance = 1e-13, info = diagonal)
      expect_equal(got$gram, G[, c(1, 4, 9)], tolerance = 1e-13, info = diagonal)
    }
  }
})

test_that("projection starts recover planted groups; k-means++ starts find well separated profiles", {
  set.seed(5)
  truth <- rep(1:4, c(40, 30, 20, 10))
  proj <- list(clouds(c(40, 30, 20, 10), d = 4, gap = 3))
  st <- buildStarts(100L, 4L, kinds = rep(c(2, 4), each = 5), seeds = 1:10, projection = proj,
                    kmeans = list(sampled = c(20, 5, 40)))
  # Lloyd steps (kinds 2 and 4) reach the planted groups in most starts.
  expect_gte(median(apply(st, 2, ari, truth)), 0.99)
  # Seeding alone (kind 3) finds clouds farther apart.
  seeded <- buildStarts(100L, 4L, kinds = rep(3, 9), seeds = 1:9,
                        projection = list(clouds(c(40, 30, 20, 10), d = 4, gap = 8)))
  expect_gt(median(apply(seeded, 2, ari, truth)), 0.95)
  # Blocks of ties: k-means++ on the profiles separates them.
  M <- array(rbinom(60 * 60, 1, 0.05), c(60, 60, 1))
  blocks <- rep(1:3, each = 20)
  M[, , 1][outer(blocks, blocks, "==")] <- 5
  pp <- buildStarts(60L, 3L, kinds = rep(1, 5), seeds = 1:5, network = M)
  expect_gte(median(apply(pp, 2, ari, blocks)), 0.99)
})

test_that("bad arguments get an error that names them", {
  proj <- list(matrix(rnorm(20), 10))
  ok <- list(nUnits = 10L, k = 2L, kinds = c(0, 2), seeds = c(1, 2), projection = proj)
  call <- function(...) { a <- ok; a[names(list(...))] <- list(...); do.call(buildStarts, a) }
  cases <- list(
    list(args = list(nUnits = NA), msg = "'nUnits'"),
    list(args = list(nUnits = integer(0), k = integer(0)), msg = "'nUnits'"),
    list(args = list(nUnits = "10"), msg = "'nUnits'"),
    list(args = list(k = -1L), msg = "'k'"),
    list(args = list(k = 11L), msg = "'k'"),
    list(args = list(k = c(2L, 2L)), msg = "'k'"),
    list(args = list(kinds = c(0, 5)), msg = "'kinds'"),
    list(args = list(kinds = c(0, NA)), msg = "'kinds'"),
    list(args = list(kinds = c(1, 1)), msg = "'kinds'.*network"),
    list(args = list(kinds = c(2, 2), projection = NULL), msg = "'kinds'.*projection"),
    list(args = list(seeds = 1), msg = "'seeds'"),
    list(args = list(seeds = c(1, 2^60)), msg = "'seeds'"),
    list(args = list(seeds = c(1, -1)), msg = "'seeds'"),
    list(args = list(seeds = c(1, 1.5)), msg = "'seeds'"),
    list(args = list(projection = list(matrix(1, 9, 2))), msg = "'projection'"),
    list(args = list(projection = list(matrix(NA_real_, 10, 2))), msg = "'projection'"),
    list(args = list(projection = list(proj[[1]], proj[[1]])), msg = "'projection'"),
    list(args = list(network = array(1, c(9, 9, 1)), kinds = c(1, 1)), msg = "'network'"),
    list(args = list(network = new.env()), msg = "'network'"),
    list(args = list(diagonal = "diag"), msg = "'diagonal'"),
    list(args = list(kmeans = list(sampled = c(1, 0, 5))), msg = "'kmeans"),
    list(args = list(kmeans = list(other = c(1, 1, 5))), msg = "'kmeans'"),
    list(args = list(network = array(1, c(10, 10, 1)), norms = rep(1, 9)), msg = "'norms'"),
    list(args = list(network = array(1, c(10, 10, 1)), norms = c(-1, rep(1, 9))), msg = "'norms'"),
    list(args = list(norms = rep(1, 10)), msg = "'norms'"),
    list(args = list(threads = 0L), msg = "'threads'"),
    list(args = list(threads = 1025L), msg = "'threads'"),
    list(args = list(threads = "2"), msg = "'threads'"))
  for (cs in cases) expect_error(do.call(call, cs$args), cs$msg, info = deparse(cs$args))
  expect_identical(dim(call(kinds = integer(0), seeds = integer(0))), c(10L, 0L))
})

test_that("the projection's products give the same bits on any number of threads", {
  set.seed(6)
  N <- 700  # three blocks of rows
  M <- array(rnorm(N * N * 2), c(N, N, 2))
  X <- matrix(rnorm(N * 3), N); Y <- matrix(rnorm(N * 3), N)
  one <- sliceProducts(M, 2L, X, Y, 1L)
  expect_equal(one$AX, M[, , 2] %*% X, tolerance = 1e-12)
  expect_equal(one$AtY, crossprod(M[, , 2], Y), tolerance = 1e-12)
  for (t in c(2L, 4L)) expect_identical(sliceProducts(M, 2L, X, Y, t), one)
  # Sparse: (A + A') Y summed over the relations, self-ties twice or not at all.
  A <- array(rbinom(N * N * 2, 1, 0.01) * runif(N * N * 2), c(N, N, 2))
  diag(A[, , 1]) <- 1:N
  at <- which(A != 0, arr.ind = TRUE)
  h <- sparseNetworkHandle(N, N, 2L, rows = at[, 1] - 1L, cols = at[, 2] - 1L, relation = at[, 3] - 1L,
                           values = A[at], weights = NULL, absent = c(1, 1))
  S <- A[, , 1] + t(A[, , 1]) + A[, , 2] + t(A[, , 2])
  for (dropSelf in c(FALSE, TRUE)) {
    want <- (if (dropSelf) S - diag(diag(S)) else S) %*% Y
    one <- symmetrisedProduct(h, Y, dropSelf, 1L)
    expect_equal(one, want, tolerance = 1e-12)
    for (t in c(2L, 4L)) expect_identical(symmetrisedProduct(h, Y, dropSelf, t), one)
    # Scaled on both sides, as the projection uses it: the same bits as
    # scaling in R.
    sc <- runif(N, 0.5, 2)
    expect_identical(symmetrisedProduct(h, Y, dropSelf, 3L, sc), sc * symmetrisedProduct(h, sc * Y, dropSelf, 1L))
  }
  expect_error(symmetrisedProduct(h, Y[-1, ], TRUE), "'Y'")
  expect_error(symmetrisedProduct(h, Y, NA), "'dropSelf'")
  expect_error(symmetrisedProduct(h, Y, TRUE, NA), "'threads'")
  expect_error(symmetrisedProduct(new.env(), Y, TRUE), "'network'")
  expect_error(symmetrisedProduct(h, Y, TRUE, 1L, rep(1, N - 1)), "'scale'")
  expect_error(symmetrisedProduct(h, Y, TRUE, 1L, c(NA, rep(1, N - 1))), "'scale'")
  expect_error(sliceProducts(M, 1L, X, Y, 0L), "'threads'")
})

test_that("the sparse projection spans the leading directions, depends on its seed alone, and takes signed ties", {
  handleOf <- function(A, R) {
    at <- which(A != 0, arr.ind = TRUE)
    sparseNetworkHandle(dim(A)[1], dim(A)[1], R, rows = at[, 1] - 1L, cols = at[, 2] - 1L,
                        relation = at[, 3] - 1L, values = A[at], weights = NULL, absent = rep(1, R))
  }
  # Three planted groups, positive ties within and negative ties between
  # them, self-ties in the first relation.
  set.seed(8)
  N <- 300
  g <- rep(1:3, each = N / 3)
  A <- array(0, c(N, N, 2))
  for (l in 1:2) {
    tie <- matrix(rbinom(N * N, 1, 0.1), N)
    A[, , l] <- tie * ifelse(outer(g, g, "=="), runif(N * N, 1, 2), -runif(N * N, 0, 0.3))
  }
  diag(A[, , 1]) <- 1
  h <- handleOf(A, 2L)
  for (dropSelf in c(TRUE, FALSE)) {
    S <- A[, , 1] + t(A[, , 1]) + A[, , 2] + t(A[, , 2])
    absS <- abs(S)
    if (dropSelf) { S <- S - diag(diag(S)); absS <- absS - diag(diag(absS)) }
    degree <- rowSums(absS)
    scale <- 1 / sqrt(degree + mean(degree))
    Z <- sparseProjection(h, 3L, 60L, 4L, dropSelf, 11L, 1L)
    Q <- Z / scale
    expect_equal(crossprod(Q), diag(3), tolerance = 1e-10)
    # Q spans the three directions of the largest absolute eigenvalues.
    e <- eigen(scale * t(scale * S), symmetric = TRUE)
    V <- e$vectors[, order(-abs(e$values))[1:3]]
    expect_gt(sum(crossprod(V, Q)^2), 3 - 1e-8)
  }
  # Thread counts and blocks of units: a network of several blocks.
  tripletHandle <- function(n, rows, cols, values) {
    sparseNetworkHandle(n, n, 1L, rows = rows - 1L, cols = cols - 1L, relation = rep(0L, length(rows)),
                        values = values, weights = NULL, absent = 1)
  }
  cells <- unique(cbind(sample.int(5000, 40000, TRUE), sample.int(5000, 40000, TRUE)))
  hb <- tripletHandle(5000, cells[, 1], cells[, 2], rnorm(nrow(cells)))
  one <- sparseProjection(hb, 5L, 16L, 4L, TRUE, 3L, 1L)
  expect_true(all(is.finite(one)))
  for (t in c(2L, 3L, 8L)) expect_identical(sparseProjection(hb, 5L, 16L, 4L, TRUE, 3L, t), one)
  expect_false(isTRUE(all.equal(sparseProjection(hb, 5L, 16L, 4L, TRUE, 4L, 2L), one)))
  # A block wider than the network's rank (ten ties among 5000 units).
  # Its block is still orthonormal (Gram-Schmidt, with drawn columns).
  Z <- sparseProjection(tripletHandle(5000, 1:10, 11:20, rep(1, 10)), 12L, 8L, 4L, TRUE, 1L, 2L)
  degree <- c(rep(1, 20), rep(0, 4980))
  expect_equal(crossprod(Z * sqrt(degree + mean(degree))), diag(12), tolerance = 1e-10)
  cases <- list(list(args = list(h, 0L, 4L, 2L, TRUE, 1L), msg = "'d'"),
                list(args = list(h, N + 1L, 4L, 2L, TRUE, 1L), msg = "'d'"),
                list(args = list(h, 2L, -1L, 2L, TRUE, 1L), msg = "'iterations'"),
                list(args = list(h, 2L, 4L, 0L, TRUE, 1L), msg = "'every'"),
                list(args = list(h, 2L, 4L, 2L, NA, 1L), msg = "'dropSelf'"),
                list(args = list(h, 2L, 4L, 2L, TRUE, NA), msg = "'seed'"),
                list(args = list(h, 2L, 4L, 2L, TRUE, -1), msg = "'seed'"),
                list(args = list(h, 2L, 4L, 2L, TRUE, 1L, 0L), msg = "'threads'"),
                list(args = list(new.env(), 2L, 4L, 2L, TRUE, 1L), msg = "'network'"))
  for (cs in cases) expect_error(do.call(sparseProjection, cs$args), cs$msg, info = deparse(cs$args[-1]))
})

test_that("products of a handle without incoming ties are refused, not read", {
  N <- 12L
  M <- matrix(as.double(seq_len(N * N) %% 3), N)
  i <- which(M > 0, arr.ind = TRUE)
  h <- sparseNetworkHandle(N, N, 1L, as.integer(i[, 1] - 1L), as.integer(i[, 2] - 1L), NULL, M[i], NULL, 1,
                           incoming = FALSE)
  expect_error(sparseProjection(h, 2L, 5L, 2L, TRUE, 1L), "incoming = TRUE")
  expect_error(symmetrisedProduct(h, matrix(1, N, 2), FALSE), "incoming = TRUE")
})
