# Partitions and networks are matched by their unit names wherever both
# sides have them; names that do not match are errors, never a silent
# reading by position.

karate <- function() {
  g <- igraph::make_graph("Zachary")
  A <- as.matrix(igraph::as_adjacency_matrix(g, sparse = FALSE))
  dimnames(A) <- list(paste0("v", 1:34), paste0("v", 1:34))
  A
}
# The two factions of the karate club.
factions <- stats::setNames(c(1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 2, 1, 2, 1, 2, 2, 2, 2,
                              2, 2, 2, 2, 2, 2, 2, 2), paste0("v", 1:34))

test_that("adjustedRandIndex matches named partitions by name and refuses names that do not match", {
  skip_if_not_installed("igraph")
  A <- karate()
  fit <- fitBlockmodel(A, k = 2, nstart = 4, seed = 1, progress = FALSE)
  set.seed(3)
  shuffled <- factions[sample(34)]
  expect_identical(adjustedRandIndex(fit, shuffled), adjustedRandIndex(fit, factions))
  expect_identical(adjustedRandIndex(shuffled, fit), adjustedRandIndex(fit, factions))
  # Without names on one side the units are matched by position.
  expect_identical(adjustedRandIndex(fit, unname(factions)), adjustedRandIndex(fit, factions))
  expect_false(isTRUE(all.equal(adjustedRandIndex(fit, unname(shuffled)), adjustedRandIndex(fit, factions))))
  bad <- list(
    list(y = stats::setNames(factions, c("zz", names(factions)[-1])), error = "'y' names unit 'zz', which is not in 'x'"),
    list(y = factions[-1], error = "'y' gives no group to unit 'v1'"),
    list(y = stats::setNames(factions, c(names(factions)[-1], "v2")), error = "'y' names unit 'v2' twice"),
    list(y = stats::setNames(factions, c("", names(factions)[-1])), error = "'y' names some units but not all"))
  for (b in bad) expect_error(adjustedRandIndex(fit, b$y), b$error)
  # Per mode for two-mode partitions.
  sim <- plantedPartition(k = c(2, 3), sizes = 4, twoMode = TRUE, noise = 0.1)
  fit2 <- fitBlockmodel(sim$network, k = c(2, 3), nstart = 4, seed = 1, progress = FALSE)
  rev2 <- lapply(sim$partition, rev)
  expect_identical(adjustedRandIndex(fit2, rev2), adjustedRandIndex(fit2, sim$partition))
})

test_that("igraph communities and character labels are partitions wherever a partition is taken", {
  skip_if_not_installed("igraph")
  A <- karate()
  g <- igraph::graph_from_adjacency_matrix(A, mode = "undirected")
  comm <- igraph::cluster_louvain(g)
  labels <- igraph::membership(comm)
  fit <- fitBlockmodel(A, k = 2, nstart = 4, seed = 1, progress = FALSE)
  expect_identical(adjustedRandIndex(fit, comm), adjustedRandIndex(fit, as.vector(labels)))
  expect_identical(adjustedRandIndex(comm, comm), 1)
  # Communities of a graph without vertex names (karate as igraph ships it).
  plain <- igraph::cluster_louvain(igraph::make_graph("Zachary"))
  expect_identical(adjustedRandIndex(plain, as.vector(igraph::membership(plain))), 1)
  expect_identical(criterion(evaluatePartition(A, comm)), criterion(evaluatePartition(A, as.vector(labels))))
  # Character labels, in any order of the units when named.
  text <- ifelse(factions == 1, "Mr Hi", "Officer")
  ev <- evaluatePartition(A, factions)
  expect_identical(criterion(evaluatePartition(A, text)), criterion(ev))
  expect_identical(criterion(evaluatePartition(A, rev(text))), criterion(ev))
  expect_identical(criterion(evaluatePartition(A, as.character(factions))), criterion(ev))
  expect_identical(evaluatePartition(A, as.character(factions))$partition, ev$partition)
  expect_identical(fitBlockmodel(A, start = rev(text), refine = FALSE, progress = FALSE)$criterion,
                   fitBlockmodel(A, start = factions, refine = FALSE, progress = FALSE)$criterion)
  fromComm <- fitBlockmodel(A, k = max(labels), start = list(comm, labels), nstart = 0, refine = FALSE,
                            progress = FALSE)
  expect_identical(fromComm$criteria[1], fromComm$criteria[2])
  expect_error(evaluatePartition(A, unname(c(text[-1], NA))), "without NA")
})

test_that("a matrix, list or sparse matrix with its columns in another order is aligned by name", {
  skip_if_not_installed("igraph")
  A <- karate()
  set.seed(5)
  j <- sample(34)
  W <- matrix(stats::runif(34^2, 0.5, 2), 34, dimnames = dimnames(A))
  ref <- fitBlockmodel(A, k = 2, weights = W, nstart = 4, seed = 1, progress = FALSE)
  shuffled <- fitBlockmodel(A[, j], k = 2, weights = W[, j], nstart = 4, seed = 1, progress = FALSE)
  expect_identical(shuffled$criterion, ref$criterion)
  expect_identical(shuffled$partition, ref$partition)
  # Weights without names are in the network's layout and follow it.
  expect_identical(fitBlockmodel(A[, j], k = 2, weights = unname(W[, j]), nstart = 4, seed = 1,
                                 progress = FALSE)$criterion, ref$criterion)
  # A second relation with its rows and columns in another order.
  B <- t(A) * 2
  two <- fitBlockmodel(list(a = A, b = B[j, j]), k = 2, nstart = 4, seed = 1, progress = FALSE)
  expect_identical(two$criterion, fitBlockmodel(list(a = A, b = B), k = 2, nstart = 4, seed = 1,
                                                progress = FALSE)$criterion)
  skip_if_not_installed("Matrix")
  S <- Matrix::Matrix(A, sparse = TRUE)
  expect_equal(fitBlockmodel(S[, j], k = 2, start = factions, engine = "sparse", progress = FALSE)$criterion,
               fitBlockmodel(S, k = 2, start = factions, engine = "sparse", progress = FALSE)$criterion,
               tolerance = 1e-12)
})

test_that("rows and columns named differently are refused with the way to fit them as two-mode", {
  A <- vellorinNetwork("baker")
  other <- A
  colnames(other) <- paste0("X", seq_len(ncol(A)))
  cases <- list(
    list(net = other, error = "row and column names differ .*twoMode = TRUE"),
    list(net = list(A, other), error = "element 2 of the network list names its columns differently"),
    list(net = array(other, c(20, 20, 1), dimnames = c(dimnames(other), list(NULL))), error = "twoMode = TRUE"),
    list(net = structure(A, dimnames = list(rep(c("a", "b"), 10), rep(c("b", "a"), 10))), error = "repeats unit names"))
  for (cs in cases) expect_error(fitBlockmodel(cs$net, k = 2, nstart = 1, progress = FALSE), cs$error)
  expect_true(fitBlockmodel(other, k = 2, twoMode = TRUE, nstart = 1, progress = FALSE)$twoMode)
})

test_that("a graph with edge attributes but no 'weight' says which attribute it could use", {
  skip_if_not_installed("network")
  emon <- NULL
  utils::data("emon", package = "network", envir = environment())
  ch <- emon$Cheyenne
  expect_message(binary <- fitBlockmodel(ch, k = 2, nstart = 4, seed = 1, progress = FALSE),
                 "edge attribute 'Frequency' but none named 'weight'.*value = \"Frequency\"")
  valued <- expect_silent(fitBlockmodel(ch, k = 2, nstart = 4, seed = 1, progress = FALSE, value = "Frequency"))
  expect_gt(valued$criterion, binary$criterion)
  skip_if_not_installed("igraph")
  g <- igraph::make_ring(12)
  igraph::E(g)$strength <- seq_len(12)
  expect_message(fitBlockmodel(g, k = 2, nstart = 1, progress = FALSE), "'strength'")
  igraph::E(g)$weight <- 1
  expect_silent(fitBlockmodel(g, k = 2, nstart = 1, progress = FALSE))
})
