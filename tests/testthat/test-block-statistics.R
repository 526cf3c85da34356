# The native block statistics (VellorinCore::blockStatistics()) against a
# plain-R count over the cells, on a table of networks; the undirected
# counting by hand; the choice of model = "auto".

# Every statistic of a native partition from the dense arrays, cell by cell.
plainStatistics <- function(M, W, missing, clu, K, diagonal, pairs) {
  N <- dim(M)[1]; R <- dim(M)[3]
  z <- array(0, c(K, K, R)); dz <- matrix(0, K, R)
  s <- list(cells = z, n = z, S = z, Q = z, W = z, WS = z, WQ = z)
  d <- list(cells = dz, n = dz, S = dz, Q = dz, W = dz, WS = dz, WQ = dz)
  lf <- numeric(R); out <- matrix(0, N, R); inc <- matrix(0, N, R)
  for (l in seq_len(R)) for (j in seq_len(N)) for (i in seq_len(N)) {
    if (!is.null(missing) && missing[i, j, l]) next
    if (i == j && diagonal == "ignore") next
    x <- M[i, j, l]; w <- W[i, j, l]; g <- clu[i] + 1L; h <- clu[j] + 1L
    if (i == j && diagonal == "seperate") {
      d$cells[g, l] <- d$cells[g, l] + 1; d$W[g, l] <- d$W[g, l] + w
      d$WS[g, l] <- d$WS[g, l] + w * x; d$WQ[g, l] <- d$WQ[g, l] + w * x^2
      if (w > 0) {
        d$n[g, l] <- d$n[g, l] + 1; d$S[g, l] <- d$S[g, l] + x; d$Q[g, l] <- d$Q[g, l] + x^2
        lf[l] <- lf[l] + lgamma(x + 1)
      }
      next
    }
    s$cells[g, h, l] <- s$cells[g, h, l] + 1
    if (w > 0) { out[i, l] <- out[i, l] + x; inc[j, l] <- inc[j, l] + x }
    if (pairs && i > j) next
    if (pairs && g > h) { t <- g; g <- h; h <- t }
    s$W[g, h, l] <- s$W[g, h, l] + w; s$WS[g, h, l] <- s$WS[g, h, l] + w * x
    s$WQ[g, h, l] <- s$WQ[g, h, l] + w * x^2
    if (w > 0) {
      s$n[g, h, l] <- s$n[g, h, l] + 1; s$S[g, h, l] <- s$S[g, h, l] + x; s$Q[g, h, l] <- s$Q[g, h, l] + x^2
      lf[l] <- lf[l] + lgamma(x + 1)
    }
  }
  c(s, list(diag = if (diagonal == "seperate") d, logFactorials = lf, unitOut = out, unitIn = inc))
}

test_that("the native block statistics count the cells a plain count does, on every engine", {
  set.seed(41)
  N <- 9
  counts <- array(rpois(N * N * 2, 2), c(N, N, 2))
  sym <- counts[, , 1] + t(counts[, , 1])
  holes <- counts[, , 1]; holes[c(3, 14, 40, 41)] <- NA; holes[5, 5] <- NA
  symHoles <- sym; symHoles[2, 7] <- symHoles[7, 2] <- NA
  w <- matrix(rep(c(0, 1, 2.5), length.out = N * N), N)
  rect <- matrix(rpois(N * 5, 1), N, 5)
  cases <- list(
    list(x = counts[, , 1], label = "dense"),
    list(x = counts[, , 1], weights = w, label = "weights with zeros"),
    list(x = counts, label = "two relations"),
    list(x = holes, label = "missing cells"),
    list(x = holes, sparse = TRUE, label = "sparse, missing cells"),
    list(x = counts[, , 1], sparse = TRUE, label = "sparse"),
    list(x = sym, label = "undirected", pairs = TRUE),
    list(x = symHoles, sparse = TRUE, label = "sparse undirected, missing cells", pairs = TRUE),
    list(x = rect, label = "two-mode"),
    list(x = rect, sparse = TRUE, label = "sparse two-mode"))
  for (cs in cases) for (diagonal in c("same", "ignore", "seperate")) {
    label <- paste(cs$label, diagonal)
    dense <- Vellorin:::prepareNetwork(cs$x, cs$weights, NULL, NULL, Vellorin:::readOptions(), TRUE)
    net <- if (isTRUE(cs$sparse)) {
      Vellorin:::networkFor(Matrix::Matrix(cs$x, sparse = TRUE), naRm = TRUE, engine = "sparse")
    } else Vellorin:::networkFor(cs$x, cs$weights, naRm = TRUE)
    if (net$twoMode) diagonal <- "same"
    k <- if (net$twoMode) c(2L, 2L) else 3L
    clu <- if (net$twoMode) c(rep(0:1, length.out = N), rep(2:3, length.out = 5)) else rep(c(0L, 1L, 2L, 2L), length.out = N)
    missing <- if (!is.null(dense$mask)) array(dense$mask != as.raw(0), dim(dense$M))
    s <- Vellorin:::nativeSettings(k, diagonal)
    st <- Vellorin:::partitionStatistics(net, clu, s, pairs = isTRUE(cs$pairs))
    ref <- plainStatistics(dense$M, dense$W, missing, clu, sum(k), diagonal, isTRUE(cs$pairs))
    for (f in c("cells", "n", "S", "Q", "W", "WS", "WQ", "logFactorials", "unitOut", "unitIn")) {
      expect_equal(as.vector(st[[f]]), as.vector(ref[[f]]), label = paste(label, f))
    }
    for (f in names(ref$diag)) expect_equal(as.vector(st$diag[[f]]), as.vector(ref$diag[[f]]), label = paste(label, "diag", f))
    # Means and criterion are the engine's, bit for bit.
    engine <- Vellorin:::engineOf(net)
    mb <- engine$blockMeans(net, clu, s)
    expect_identical(st$means, mb$meansByBlocs, label = paste(label, "means"))
    expect_identical(st$criterion, engine$criterion(net, clu, s), label = paste(label, "criterion"))
  }
})

test_that("the statistics refuse partitions outside their modes and do not depend on threads", {
  net <- Vellorin:::prepareNetwork(matrix(rpois(36, 1), 6), NULL, NULL, NULL, Vellorin:::readOptions(), FALSE)
  parts <- matrix(c(0L, 1L, 2L, 0L, 1L, 2L, 0L, 0L, 1L, 1L, 2L, 2L), 6)
  expect_error(VellorinCore::blockStatistics(net$M, net$W, 6L, 3L, matrix(c(0:2, 0:1, 3L)), "same"),
               "'partitions': in partition 1, unit 6 is not in a group of its mode")
  expect_error(VellorinCore::blockStatistics(net$M, net$W, 6L, 3L, c(0:2, 0:2), "same"), "'partitions' must be")
  expect_error(VellorinCore::blockStatistics(net$M, net$W[1:3], 6L, 3L, parts, "same"), "'weights' must be")
  for (flag in c("pairs", "statistics", "profiles")) {
    args <- list(net$M, net$W, 6L, 3L, parts, "same")
    args[[flag]] <- NA
    expect_error(do.call(VellorinCore::blockStatistics, args), paste0("'", flag, "' must be TRUE or FALSE"))
  }
  # Missing cells hold 0, as for the search: other values would skew the means.
  x <- matrix(rpois(36, 1), 6); x[2, 3] <- NA
  masked <- Vellorin:::networkFor(x, naRm = TRUE)
  M5 <- masked$M; M5[2, 3, 1] <- 5
  expect_error(VellorinCore::blockStatistics(M5, masked$W, 6L, 3L, parts, "same", mask = masked$mask,
                                             defaults = as.double(masked$observedModeMeans)),
               "'network' must hold 0 in the missing cells")
  one <- VellorinCore::blockStatistics(net$M, net$W, 6L, 3L, parts, "ignore", threads = 1L)
  expect_identical(VellorinCore::blockStatistics(net$M, net$W, 6L, 3L, parts, "ignore", threads = 2L), one)
  # One partition: its columns share the threads.
  big <- Vellorin:::prepareNetwork(matrix(rpois(400^2, 1), 400), NULL, NULL, NULL, Vellorin:::readOptions(), FALSE)
  clu <- matrix(rep(0:3, 100), ncol = 1L)
  expect_identical(VellorinCore::blockStatistics(big$M, big$W, 400L, 4L, clu, "seperate", profiles = TRUE, threads = 3L),
                   VellorinCore::blockStatistics(big$M, big$W, 400L, 4L, clu, "seperate", profiles = TRUE, threads = 1L))
})

test_that("an undirected network counts each pair once, by hand", {
  # Four units, two groups {1, 2} and {3, 4}; ties within groups.
  x <- matrix(c(0, 2, 1, 0,
                2, 0, 0, 0,
                1, 0, 0, 3,
                0, 0, 3, 0), 4)
  fit <- evaluatePartition(x, c(1, 1, 2, 2))
  expect_true(fit$undirected)
  expect_false(evaluatePartition(replace(x, 2, 5), c(1, 1, 2, 2))$undirected)
  expect_true(any(grepl("blockmodel of an undirected one-mode network of 4 units", capture.output(print(fit)))))
  # Pairs: within group 1 (1,2): 2; within group 2 (3,4): 3; between: 1,0,0,0.
  expect_identical(nobs(fit), 6)
  C <- fit$criterion / 2
  expect_equal(C, 0 + 0 + (1 - 0.25)^2 + 3 * 0.25^2)
  ll <- logLik(fit)
  expect_equal(as.numeric(ll), -(6 / 2) * (log(2 * pi * C / 6) + 1))
  expect_identical(attr(ll, "df"), 3 + 1)       # blocks 11, 12, 22 and the variance
  expect_equal(BIC(fit), -2 * as.numeric(ll) + 4 * log(6))
  # The Poisson ICL of the pairs: blocks (n, S) = (1, 2), (4, 1), (1, 3).
  st <- Vellorin:::partitionStatistics(Vellorin:::networkFor(x) |> (\(n) { n$undirected <- TRUE; n })(),
                                       c(0L, 0L, 1L, 1L), Vellorin:::nativeSettings(2L, "ignore"))
  n <- c(1, 4, 1); S <- c(2, 1, 3)
  expect_equal(sum(st$n), 6)
  fitR <- list(k = 2L, sizes = list(c(2, 2)), partition = c(1L, 1L, 2L, 2L))
  expected <- sum(lgamma(1 + S) - (1 + S) * log(1 + n)) - sum(lgamma(c(2, 1, 3) + 1)) +
    (lgamma(2) - lgamma(4 + 2) + 2 * lgamma(3))
  expect_equal(Vellorin:::modelICL("poisson", fitR, st, list(undirected = TRUE), "ignore"), expected)
  # The same ties directed (one direction made 0) count every ordered cell.
  dir <- x; dir[lower.tri(dir)] <- 0
  expect_identical(nobs(evaluatePartition(dir, c(1, 1, 2, 2))), 12)
})

test_that("model = \"auto\" chooses between the two models of the ties by their ICL", {
  set.seed(42)
  N <- 120; g <- rep(1:3, each = 40)
  hetero <- matrix(rnorm(N * N, ifelse(outer(g, g, "=="), 2, 0), c(0.2, 1, 3)[g]), N)
  # Degrees that vary within the groups, but not so much that the
  # least-squares fit takes degree classes for groups.
  theta <- rep(c(0.6, 1.6), length.out = N)
  degree <- matrix(rpois(N * N, outer(theta, theta) * ifelse(outer(g, g, "=="), 1, 0.05)), N)
  plain <- matrix(rpois(N * N, ifelse(outer(g, g, "=="), 0.8, 0.1)), N)
  cases <- list(list(x = hetero, model = "gaussian-blocks"), list(x = plain, model = "poisson"),
                list(x = degree, model = "degree-corrected"))
  for (cs in cases) {
    fits <- fitBlockmodel(cs$x, k = 1:4, nstart = 5, seed = 1)
    expect_identical(fits$model, cs$model)
    expect_identical(unname(fits$k), 3L, label = cs$model)
    expect_identical(names(which.max(fits$modelICL)), cs$model)
    expect_true(any(grepl("has the larger ICL", capture.output(print(fits)))), label = cs$model)
  }
  # A named model's ICL is the table's.
  named <- fitBlockmodel(degree, k = 1:3, nstart = 3, seed = 1, model = "degree-corrected")
  expect_identical(named$model, "degree-corrected")
  expect_null(named$modelICL)
  expect_error(fitBlockmodel(hetero, k = 1:2, nstart = 1, model = "degree-corrected"),
               "model = \"degree-corrected\" needs ties that are whole numbers of 0 or more")
})

test_that("undirected sources are undirected on both engines, and count as the dense network", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("network")
  set.seed(43)
  el <- data.frame(from = sample(letters[1:12], 30, TRUE), to = sample(letters[1:12], 30, TRUE))
  el <- rbind(el[el$from != el$to, ], data.frame(from = letters[1:11], to = letters[2:12]))
  g <- igraph::graph_from_data_frame(el, directed = FALSE)
  nw <- network::network(as.matrix(igraph::as_adjacency_matrix(igraph::simplify(g))), directed = FALSE)
  p <- rep(1:2, length.out = 12)
  for (engine in c("dense", "sparse")) {
    fits <- list(edges = evaluatePartition(el, p, directed = FALSE, engine = engine),
                 igraph = evaluatePartition(g, p, engine = engine),
                 network = evaluatePartition(nw, p, engine = engine))
    for (nm in names(fits)) expect_true(fits[[nm]]$undirected, label = paste(engine, nm))
    expect_false(evaluatePartition(el, p, engine = engine)$undirected, label = engine)
  }
  dense <- evaluatePartition(g, p, engine = "dense")
  sparse <- evaluatePartition(g, p, engine = "sparse")
  expect_identical(nobs(sparse), nobs(dense))
  expect_equal(as.numeric(logLik(sparse)), as.numeric(logLik(dense)), tolerance = 1e-12)
  expect_identical(attr(logLik(sparse), "df"), attr(logLik(dense), "df"))
})
