# Every network form must give the fit of the equivalent 3-d array.

bakerNet <- function() vellorinNetwork("baker")

fitOf <- function(network, ...) fitBlockmodel(network, 3, nstart = 4, seed = 11, progress = FALSE, ...)

expectSameFit <- function(fit, ref) {
  expect_identical(fit$partition, ref$partition)
  expect_identical(fit$criterion, ref$criterion)
  expect_identical(fit$criteria, ref$criteria)
  expect_identical(unname(fit$blockMeans), unname(ref$blockMeans))
}

test_that("matrix, list, edge list, igraph and network forms fit like the array", {
  X <- bakerNet()
  units <- rownames(X)
  A <- array(X, c(dim(X), 1), dimnames = list(units, units, NULL))
  ref <- fitOf(A)
  expect_identical(names(ref$partition), units)

  expectSameFit(fitOf(X), ref)
  expectSameFit(fitOf(list(X)), ref)

  # Edge list with factor columns keeps the unit order of the levels.
  nz <- which(X != 0, arr.ind = TRUE)
  el <- data.frame(from = factor(units[nz[, 1]], levels = units),
                   to = factor(units[nz[, 2]], levels = units), weight = X[nz])
  expectSameFit(fitOf(el), ref)
  # Repeated ties add up; other column names through 'ends' and 'value'.
  half <- el; half$weight <- half$weight / 2
  el2 <- rbind(half, half)
  names(el2) <- c("sender", "receiver", "count")
  el2$weight <- 1
  expectSameFit(fitOf(el2, ends = c("sender", "receiver"), value = "count"), ref)

  skip_if_not_installed("igraph")
  g <- igraph::graph_from_adjacency_matrix(X, mode = "directed", weighted = TRUE)
  expectSameFit(fitOf(g), ref)

  skip_if_not_installed("network")
  nw <- network::network(X, directed = TRUE, loops = TRUE, ignore.eval = FALSE,
                         names.eval = "weight")
  expectSameFit(fitOf(nw), ref)
})

test_that("an undirected igraph graph gives symmetric ties", {
  skip_if_not_installed("igraph")
  X <- bakerNet()
  S <- X + t(X)
  diag(S) <- 0
  g <- igraph::graph_from_adjacency_matrix(S, mode = "undirected", weighted = TRUE)
  expectSameFit(fitOf(g), fitOf(S))
})

test_that("several relations: list, array and edge list with a relation column agree", {
  set.seed(3)
  sim <- plantedPartition(k = 3, sizes = 5, relations = 2, noise = 0.3)
  A <- sim$network
  ref <- fitOf(A)
  expect_identical(dimnames(ref$blockMeans)[[3]], c("R1", "R2"))
  expectSameFit(fitOf(list(R1 = A[, , 1], R2 = A[, , 2])), ref)
  units <- rownames(A)
  idx <- expand.grid(i = seq_along(units), j = seq_along(units), l = 1:2)
  el <- data.frame(from = factor(units[idx$i], levels = units),
                   to = factor(units[idx$j], levels = units),
                   weight = A[as.matrix(idx)], relation = c("R1", "R2")[idx$l])
  expectSameFit(fitOf(el), ref)
})

test_that("weights: NULL, one number, a matrix per relation and a full array agree", {
  set.seed(4)
  A <- plantedPartition(k = 2, sizes = 6, relations = 2, noise = 0.5)$network
  ref <- fitOf(A)
  expectSameFit(fitOf(A, weights = 1), ref)
  expectSameFit(fitOf(A, weights = matrix(1, 12, 12)), ref)
  expectSameFit(fitOf(A, weights = array(1, dim(A))), ref)
  Wm <- matrix(runif(144), 12)
  expectSameFit(fitOf(A, weights = Wm), fitOf(A, weights = array(Wm, c(12, 12, 2))))
  W <- array(runif(length(A)), dim(A))
  a <- fitOf(A, weights = W)
  # Doubling every weight doubles the criterion exactly.
  expect_identical(fitOf(A, weights = 2 * W)$criterion, 2 * a$criterion)
})

test_that("bipartite igraph and network objects fit like the rectangular matrix", {
  set.seed(5)
  sim <- plantedPartition(k = c(2, 3), sizes = list(4, c(3, 3, 4)), twoMode = TRUE, noise = 0.2)
  B <- sim$network
  ref <- fitBlockmodel(B, c(2, 3), nstart = 4, seed = 1, progress = FALSE)
  expect_true(ref$twoMode)
  skip_if_not_installed("igraph")
  g <- igraph::graph_from_incidence_matrix(B, weighted = TRUE)
  expectSameFit(fitBlockmodel(g, c(2, 3), nstart = 4, seed = 1, progress = FALSE), ref)
  skip_if_not_installed("network")
  nw <- network::network(B, bipartite = TRUE, directed = FALSE, ignore.eval = FALSE,
                         names.eval = "weight")
  expectSameFit(fitBlockmodel(nw, c(2, 3), nstart = 4, seed = 1, progress = FALSE), ref)
})

test_that("unit names carry through, and unnamed units are numbered", {
  X <- unname(bakerNet())
  fit <- fitOf(X)
  expect_identical(names(fit$partition), as.character(1:20))
  B <- matrix(c(1, 0, 0, 1, 1, 0), 2, dimnames = list(c("a", "b"), c("x", "y", "z")))
  fit2 <- fitBlockmodel(B, c(1, 2), nstart = 2, seed = 1, progress = FALSE)
  expect_identical(lapply(fit2$partition, names), list(rows = c("a", "b"), columns = c("x", "y", "z")))
})

test_that("bad networks and weights are refused in R with clear messages", {
  X <- bakerNet()
  cases <- list(
    list(net = matrix(letters[1:4], 2), msg = "got a character matrix; convert its values"),
    list(net = 1:4, msg = "vector without dimensions"),
    list(net = array(1, c(2, 2, 1, 1)), msg = "4 dimensions"),
    list(net = list(diag(2), diag(3)), msg = "same dimensions"),
    list(net = list(diag(2), "a"), msg = "element 2"),
    list(net = list(), msg = "empty list"),
    list(net = matrix(c(1, NA, 0, 1), 2), msg = "1 cell that is NA or NaN; give na.rm = TRUE"),
    list(net = matrix(c(1, Inf, 0, 1), 2), msg = "infinite"),
    list(net = matrix(0, 0, 0), msg = "no units"),
    list(net = data.frame(from = "a", to = "b", weight = "x"), msg = "must be numeric"),
    list(net = data.frame(from = c("a", NA), to = c("b", "a")), msg = "must not hold NA"),
    list(net = function(x) x, msg = "got an object of class \"function\"")
  )
  for (cs in cases) expect_error(fitBlockmodel(cs$net, 1, nstart = 1), cs$msg, fixed = TRUE)
  expect_error(fitBlockmodel(X[1:4, ], 2, twoMode = FALSE), "must be square")
  expect_error(fitBlockmodel(X[1:4, ], 2, modes = 4), "'modes' is for square")
  expect_error(fitBlockmodel(X, 2, twoMode = NA), "'twoMode' must be")
  wcases <- list(list(w = matrix(1, 3, 3), msg = "20 x 20 matrix"),
                 list(w = 1:3, msg = "vector of length 3"),
                 list(w = array(1, c(20, 20, 2)), msg = "20 x 20 x 2"),
                 list(w = "a", msg = "numeric"),
                 list(w = -1, msg = "not negative"),
                 list(w = NA_real_, msg = "finite"))
  for (cs in wcases) expect_error(fitBlockmodel(X, 2, weights = cs$w), cs$msg, fixed = TRUE)
})

test_that("adjacency data frames, sparse matrices and relation-first arrays fit like the array", {
  X <- bakerNet()
  ref <- fitOf(X)
  # What read.csv(..., row.names = 1) returns, with or without check.names.
  expectSameFit(fitOf(as.data.frame(X)), ref)
  mangled <- X
  dimnames(mangled) <- list(paste(rownames(X), "j"), paste(rownames(X), "j"))
  mangledFrame <- as.data.frame(mangled)
  names(mangledFrame) <- make.names(names(mangledFrame))
  expectSameFit(fitOf(mangledFrame), fitOf(mangled))
  # Unit names in the first column; columns in another order than the rows.
  named <- data.frame(journal = rownames(X), as.data.frame(X)[rev(colnames(X))],
                      check.names = FALSE, row.names = NULL)
  expectSameFit(fitOf(named), ref)

  skip_if_not_installed("Matrix")
  expectSameFit(fitOf(Matrix::Matrix(X, sparse = TRUE)), ref)
  set.seed(3)
  A <- plantedPartition(k = 3, sizes = 5, relations = 2, noise = 0.3)$network
  refR <- fitOf(A)
  sparse <- list(R1 = Matrix::Matrix(A[, , 1], sparse = TRUE), R2 = Matrix::Matrix(A[, , 2], sparse = TRUE))
  expectSameFit(fitOf(sparse), refR)
  expectSameFit(fitOf(list(R1 = A[, , 1], R2 = sparse$R2)), refR)
  expect_identical(Vellorin:::sparseRelations(sparse), sparse)
  expect_null(Vellorin:::sparseRelations(A))
  # Relations first, as sna stores them.
  first <- aperm(A, c(3, 1, 2))
  expectSameFit(fitOf(first, relations = "first"), refR)
  expect_error(fitOf(first), "give relations = \"first\"", fixed = TRUE)
  # A two-mode array with as many relations as columns is read when said so.
  B <- array(runif(5 * 3 * 3), c(5, 3, 3))
  expect_true(fitBlockmodel(B, c(2, 2), nstart = 2, seed = 1, twoMode = TRUE, progress = FALSE)$twoMode)
})

test_that("edge lists keep isolates, read undirected ties both ways and take 'vertices' data frames", {
  X <- matrix(0, 5, 5, dimnames = list(letters[1:5], letters[1:5]))
  X["a", "b"] <- X["b", "a"] <- 2; X["b", "c"] <- X["c", "b"] <- 3; X["a", "c"] <- X["c", "a"] <- 1
  X["d", "e"] <- X["e", "d"] <- 4
  X <- X[c(letters[1:5]), letters[1:5]]
  withIsolate <- matrix(0, 6, 6, dimnames = list(letters[1:6], letters[1:6]))
  withIsolate[1:5, 1:5] <- X
  el <- data.frame(from = c("a", "b", "c", "d"), to = c("b", "c", "a", "e"), w = c(2, 3, 1, 4))
  fitEl <- function(...) fitBlockmodel(el, 2, nstart = 4, seed = 3, progress = FALSE, value = "w", ...)
  ref <- fitBlockmodel(withIsolate, 2, nstart = 4, seed = 3, progress = FALSE)
  expectSameFit(fitEl(directed = FALSE, vertices = letters[1:6]), ref)
  expectSameFit(fitEl(directed = FALSE, vertices = data.frame(name = letters[1:6], age = 1:6)), ref)
  directed <- fitEl(vertices = letters[1:6])
  expect_identical(directed$network["a", "b", 1], 2)
  expect_identical(directed$network["b", "a", 1], 0)
  expect_error(fitEl(vertices = letters[1:3]), "not in 'vertices': 'd', 'e'", fixed = TRUE)
  # A two-mode edge list with its units from a 'vertices' data frame with 'type'.
  two <- data.frame(from = c("r1", "r2", "c2"), to = c("c1", "c1", "r1"), weight = c(1, 2, 3))
  v <- data.frame(name = c("r1", "r2", "r3", "c1", "c2"), type = c(FALSE, FALSE, FALSE, TRUE, TRUE))
  B <- Vellorin:::prepareNetwork(two, twoMode = TRUE,
                                 read = Vellorin:::readOptions(vertices = v, directed = FALSE))$A[, , 1]
  expect_identical(B, matrix(c(1, 2, 0, 3, 0, 0), 3, dimnames = list(c("r1", "r2", "r3"), c("c1", "c2"))))
})

test_that("misread and unsupported inputs are refused with messages that say what to do", {
  X <- bakerNet()
  cases <- list(
    list(net = as.data.frame(unname(X)), args = list(), msg = "needs the columns 'from' and 'to'"),
    list(net = data.frame(a = 1:3, b = 3:1), args = list(), msg = "ends = c("),
    list(net = data.frame(from = "a", to = "b"), args = list(value = "count"),
         msg = "'value' is \"count\" but the edge list has no such column; its columns are 'from', 'to'"),
    list(net = data.frame(from = "a", to = "b"), args = list(ends = "from"), msg = "'ends' must be two"),
    list(net = X, args = list(relations = "middle"), msg = "'relations' must be one of"),
    list(net = X, args = list(directed = NA), msg = "'directed' must be TRUE or FALSE"),
    list(net = X, args = list(na.rm = "yes"), msg = "'na.rm' must be TRUE or FALSE"),
    list(net = list(diag(2), function(x) x), args = list(), msg = "element 2 is an object of class \"function\""),
    list(net = structure(list(), class = "myGraph"), args = list(), msg = "got an object of class \"myGraph\"")
  )
  for (cs in cases) {
    expect_error(do.call(fitBlockmodel, c(list(cs$net, 1, nstart = 1), cs$args)), cs$msg, fixed = TRUE)
  }
  skip_if_not_installed("igraph")
  g <- igraph::graph_from_adjacency_matrix(X, mode = "directed", weighted = TRUE)
  expect_error(fitBlockmodel(g, 2, value = "count"),
               "'value' is \"count\" but the igraph graph has no such edge attribute; its edge attributes are 'weight'",
               fixed = TRUE)
  skip_if_not_installed("network")
  nw <- network::network(X, directed = TRUE, loops = TRUE, ignore.eval = FALSE, names.eval = "citations")
  expect_error(fitBlockmodel(nw, 2, value = "weight"), "its edge attributes are 'citations'", fixed = TRUE)
  expectSameFit(fitOf(nw, value = "citations"), fitOf(X))
})

test_that("inputs are read as meant: attribute columns, two-mode and undirected edge lists, source/target", {
  X <- bakerNet()
  units <- rownames(X)
  ref <- fitOf(X)
  S <- X + t(X)
  # Symmetric ties listed once each (as an undirected edge list holds them).
  up <- which(upper.tri(S) & S != 0, arr.ind = TRUE)
  once <- data.frame(from = factor(units[up[, 1]], units), to = factor(units[up[, 2]], units), weight = S[up])
  # Davis-like: people attend events; no unit both sends and receives.
  aff <- matrix(c(1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0), 4, dimnames = list(paste0("w", 1:4), paste0("e", 1:3)))
  nz <- which(aff != 0, arr.ind = TRUE)
  attends <- data.frame(from = rownames(aff)[nz[, 1]], to = colnames(aff)[nz[, 2]])
  withAge <- data.frame(journal = units, X, age = seq_along(units), check.names = FALSE)
  nz <- which(X != 0, arr.ind = TRUE)
  both <- data.frame(from = factor(units[nz[, 1]], units), to = factor(units[nz[, 2]], units), weight = X[nz])
  rowNamed <- data.frame(X, gender = rep(c("f", "m"), 10), check.names = FALSE)
  fit2 <- function(net, ...) fitBlockmodel(net, 2, nstart = 4, seed = 3, progress = FALSE, ...)
  cases <- list(
    list(name = "adjacency frame with a numeric attribute column", call = quote(fitOf(withAge)),
         ref = ref, note = "the column 'age' names no unit and is left out"),
    list(name = "adjacency frame (row names) with a text attribute column", call = quote(fitOf(rowNamed)),
         ref = ref, note = "the column 'gender' names no unit"),
    list(name = "two-mode edge list read one-mode by default", call = quote(fit2(attends)),
         ref = NULL, note = "no unit of the edge list both sends and receives a tie.*give twoMode = TRUE"),
    list(name = "two-mode edge list with twoMode = TRUE", call = quote(fitBlockmodel(attends, 2, nstart = 4, seed = 3, progress = FALSE, twoMode = TRUE)),
         ref = quote(fitBlockmodel(aff, 2, nstart = 4, seed = 3, progress = FALSE)), note = NA),
    list(name = "undirected edge list, directed left at its default", call = quote(fitOf(once)),
         ref = quote(fitOf(S * upper.tri(S))), note = "no pair of units is listed both ways.*directed = FALSE"),
    list(name = "directed edge list with pairs listed both ways", call = quote(fitOf(both)), ref = ref, note = NA),
    list(name = "undirected edge list, directed = TRUE given", call = quote(fitOf(once, directed = TRUE)),
         ref = quote(fitOf(S * upper.tri(S))), note = NA),
    list(name = "undirected edge list, directed = FALSE", call = quote(fitOf(once, directed = FALSE)),
         ref = quote(fitOf(S - diag(diag(S)))), note = NA),
    list(name = "source/target edge list (networkx, Gephi)",
         call = quote(fitOf(stats::setNames(once, c("source", "target", "weight")), directed = FALSE)),
         ref = quote(fitOf(S - diag(diag(S)))), note = NA))
  for (cs in cases) {
    if (is.na(cs$note)) {
      expect_no_message(fit <- eval(cs$call), message = "listed both ways|sends and receives|names no unit")
    } else {
      expect_message(fit <- eval(cs$call), cs$note, label = cs$name)
    }
    if (!is.null(cs$ref)) {
      r <- eval(cs$ref)
      expect_identical(fit$criterion, r$criterion, label = cs$name)
      expect_identical(fit$partition, r$partition, label = cs$name)
    }
  }
  # Asked for, the attribute column is a unit of a second mode.
  expect_true(suppressMessages(fitBlockmodel(withAge, c(2, 2), twoMode = TRUE, nstart = 2, progress = FALSE))$twoMode)
  # print() says how the ties were read.
  expect_output(print(suppressMessages(fitOf(once))), "one-mode network of 20 units, 1 relation, directed \\(asymmetric ties\\)")
  expect_output(print(fitOf(once, directed = FALSE)), "an undirected one-mode network of 20 units, 1 relation\\n")
  skip_if_not_installed("Matrix")
  sparseSym <- fitBlockmodel(Matrix::Matrix(S, sparse = TRUE), 2, engine = "sparse", nstart = 2, progress = FALSE)
  expect_output(print(sparseSym), "an undirected one-mode network of 20 units, 1 relation\\n")
  expect_output(print(fitBlockmodel(Matrix::Matrix(X, sparse = TRUE), 2, engine = "sparse", nstart = 2,
                                    progress = FALSE)), "directed \\(asymmetric ties\\)")
})

test_that("augment(data =), weights and partitions are matched by unit name", {
  X <- bakerNet()
  units <- rownames(X)
  fit <- fitOf(X)
  set.seed(8)
  shuffled <- sample(units)
  d <- data.frame(journal = shuffled, size = seq_along(units))
  byColumn <- augment(fit, data = d)
  expect_identical(byColumn$journal, shuffled)
  expect_identical(byColumn$.group, unname(fit$partition[shuffled]))
  byRowNames <- augment(fit, data = data.frame(size = 1:20, row.names = shuffled))
  expect_identical(byRowNames$.group, unname(fit$partition[shuffled]))
  # Without names: in the order of the units, as before.
  expect_identical(augment(fit, data = data.frame(size = 1:20))$.group, unname(fit$partition))

  # Weights named by the units in another order are the same weights.
  set.seed(9)
  W <- matrix(stats::runif(400), 20, dimnames = list(units, units))
  ref <- fitOf(X, weights = W)
  expectSameFit(fitOf(X, weights = W[shuffled, rev(shuffled)]), ref)
  expectSameFit(fitOf(X, weights = unname(W)), ref)
  # Network columns in another order: named weights follow by name.
  expectSameFit(fitOf(X[, rev(units)], weights = W), ref)
  A3 <- array(c(X, t(X)), c(20, 20, 2), dimnames = list(units, units, c("cites", "cited")))
  W3 <- array(stats::runif(800), c(20, 20, 2), dimnames = dimnames(A3))
  expectSameFit(fitOf(A3, weights = W3[, , 2:1]), fitOf(A3, weights = W3))

  # Partitions by name, also under the name no other package uses.
  truth <- fit$partition
  expect_identical(partitionARI(fit, truth[shuffled]), 1)
  expect_identical(adjustedRandIndex(truth[shuffled], fit), 1)
  expect_message(Vellorin:::maskedARINote(), "partitionARI\\(\\)")
})

test_that("a network object's edge attribute is read when named (emon's Frequency)", {
  skip_if_not_installed("network")
  emon <- NULL
  utils::data("emon", package = "network", envir = environment())
  g <- emon$Cheyenne
  expect_message(ones <- fitOf(g), "every tie is read as 1; give value = \"Frequency\"")
  expect_identical(sort(unique(as.vector(ones$network))), c(0, 1))
  valued <- fitOf(g, value = "Frequency")
  expect_identical(valued$network[, , 1], network::as.sociomatrix(g, "Frequency"), ignore_attr = TRUE)
  expect_identical(max(fitOf(g, value = "Frequency", engine = "sparse")$network[[1]]), 4)
})
