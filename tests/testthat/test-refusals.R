# Documented inputs that were refused or misread, and inputs that must be
# refused with the argument and the fix: each case gets the right answer or
# a message saying what to do.

invalidSparse <- function(kind) {
  m <- Matrix::sparseMatrix(i = c(1, 2, 3, 5), j = c(2, 3, 1, 4), x = c(1, 2, 3, 4), dims = c(6, 6))
  switch(kind,
         past = { m@i[1] <- 9L; m },
         negative = { m@i[1] <- -1L; m },
         pointers = { m@p <- c(m@p, 4L); m })
}

test_that("bad and awkward inputs get the right answer or an error that says what to do", {
  skip_if_not_installed("Matrix")
  baker <- vellorinNetwork("baker")
  factorFrame <- as.data.frame(matrix(1:9, 3, dimnames = list(letters[1:3], letters[1:3])))
  factorFrame$b <- factor(factorFrame$b)
  holes <- array(c(stats::runif(64), rep(NA, 64)), c(8, 8, 2), dimnames = list(NULL, NULL, c("a", "b")))
  negative <- Matrix::sparseMatrix(i = 1:3, j = c(2, 3, 1), x = c(1, -2, 3), dims = c(3, 3))
  tiny <- Matrix::sparseMatrix(i = 1:3, j = c(2, 3, 1), x = c(1, 2, 3), dims = c(3, 3))
  two <- plantedPartition(k = c(2, 3), sizes = 4, twoMode = TRUE)$network
  cases <- list(
    list(call = quote(fitBlockmodel(data.frame(a = 1:2), k = 1)), error = "neither an edge list nor an adjacency matrix"),
    list(call = quote(fitBlockmodel(factorFrame, k = 2)), error = "Column 'b' is not numeric \\(factor\\).*as.numeric\\(as.character"),
    list(call = quote(fitBlockmodel(invalidSparse("past"), k = 2)), error = "not a valid sparse matrix: 'i' slot"),
    list(call = quote(fitBlockmodel(invalidSparse("negative"), k = 2, engine = "sparse")), error = "not a valid sparse matrix"),
    list(call = quote(fitBlockmodel(invalidSparse("pointers"), k = 2, engine = "sparse")), error = "not a valid sparse matrix: 'p' slot"),
    list(call = quote(fitBlockmodel(list(invalidSparse("past"), tiny), k = 2)), error = "not a valid sparse matrix \\(element 1\\)"),
    list(call = quote(sparseWeights(invalidSparse("past"))), error = "'ties' is not a valid sparse matrix"),
    list(call = quote(fitBlockmodel(baker * 1e154, k = 2)), error = "overflow a double.*log1p"),
    list(call = quote(fitBlockmodel(tiny * 1e160, k = 2, engine = "sparse")), error = "overflow a double"),
    list(call = quote(fitBlockmodel(matrix(NA_real_, 8, 8), k = 2, na.rm = TRUE)), error = "no observed cell: every cell is NA"),
    list(call = quote(fitBlockmodel(holes, k = 2, na.rm = TRUE)), error = "relation 'b' of 'network' has no observed cell"),
    list(call = quote(evaluatePartition(holes, rep(1:2, 4), na.rm = TRUE)), error = "relation 'b'"),
    list(call = quote(fitBlockmodel(baker, k = 2, weights = sparseWeights(Matrix::Matrix(baker, sparse = TRUE)))),
         error = "sparseWeights\\(\\), a form for the sparse engine: give engine = \"sparse\""),
    list(call = quote(fitBlockmodel(tiny, k = 2, engine = "sparse", weights = matrix(1, 3, 3))), error = "give engine = \"dense\" for dense weights"),
    list(call = quote(fitBlockmodel(two, k = 2:4)), error = "k = list\\(2:4, 2:4\\)"),
    list(call = quote(fitBlockmodel(two, k = c(2, 5, 3))), error = "k = list\\(c\\(2, 5, 3\\), c\\(2, 5, 3\\)\\)"),
    list(call = quote(fitBlockmodel(baker, k = 2, weights = matrix(1, 20, 20, dimnames = rep(list(paste0("x", 1:20)), 2)))),
         error = "'weights' names its rows 'x1', 'x2', 'x3', ... but the network's rows are 'AMH'.*dimnames\\(weights\\) <- NULL"),
    list(call = quote(fitBlockmodel(array(baker, c(20, 20, 1), list(NULL, NULL, "cites")), k = 2,
                                    weights = array(1, c(20, 20, 1), list(NULL, NULL, "cited")))),
         error = "'weights' names its relations 'cited'"),
    list(call = quote(augment(fitBlockmodel(baker, 2, nstart = 1), data = data.frame(j = c(rownames(baker)[-1], "X")))),
         error = "column 'j' of 'data' names the units, but not each unit once \\(no unit named 'X'\\)"),
    list(call = quote(fitBlockmodel(as.data.frame(unname(baker)), k = 2)), error = "give as.matrix\\(\\) of it"),
    list(call = quote(fitBlockmodel(data.frame(baker, name = rownames(baker))[1:5, ], k = 2)),
         error = "Column 'name' holds the unit names: put it first, or make it the row names"),
    list(call = quote(fitBlockmodel(matrix(1L, 3, 3), k = 2, engine = "sparse")), error = "got an integer matrix"),
    list(call = quote(fitBlockmodel(matrix(c(0, 10, 2.5, 0), 2), k = 1:2, model = "bernoulli")),
         error = "the network holds 10, 2.5 \\(2 cells\\)"))
  for (cs in cases) {
    expect_error(suppressMessages(eval(cs$call)), cs$error, label = deparse(cs$call)[1])
  }
  # Negative ties are taken by both engines.
  expect_identical(fitBlockmodel(negative, k = 2, engine = "dense", nstart = 1, progress = FALSE)$engine, "dense")
  expect_identical(fitBlockmodel(negative, k = 2, engine = "sparse", nstart = 1, progress = FALSE)$engine, "sparse")
})

test_that("igraph graphs of any order and Davis-like data frames are read", {
  skip_if_not_installed("igraph")
  for (n in c(2, 6, 9, 10)) {
    fit <- fitBlockmodel(igraph::make_ring(n), k = 2, nstart = 1, progress = FALSE)
    expect_identical(length(fit$partition), as.integer(n))
  }
  # A rectangular affiliation matrix written and read back as users read it.
  set.seed(2)
  aff <- matrix(stats::rbinom(18 * 14, 1, 0.4), 18, 14,
                dimnames = list(paste("Woman", 1:18), paste0("E", 1:14)))
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  utils::write.csv(aff, file)
  davis <- utils::read.csv(file, row.names = 1)
  fit <- fitBlockmodel(davis, k = c(2, 3), nstart = 2, seed = 1, progress = FALSE)
  ref <- fitBlockmodel(aff, k = c(2, 3), nstart = 2, seed = 1, progress = FALSE)
  expect_true(fit$twoMode)
  expect_identical(fit$criterion, ref$criterion)
  expect_identical(names(fit$partition$rows), rownames(aff))
  # The names in the first column instead.
  davis2 <- utils::read.csv(file)
  expect_identical(fitBlockmodel(davis2, k = c(2, 3), nstart = 2, seed = 1, progress = FALSE)$criterion, ref$criterion)
})

test_that("a sparse matrix with NA ties under na.rm is counted without failing", {
  skip_if_not_installed("Matrix")
  set.seed(1)
  m <- Matrix::rsparsematrix(1000, 1000, 0.002)
  m@x <- abs(m@x)
  m@x[1:3] <- NA
  expect_identical(Vellorin:::chooseEngine(m, "auto"), "sparse")
  # With na.rm, auto fits such a network densely where it fits (exact).
  expect_identical(Vellorin:::chooseEngine(m, "auto", naRm = TRUE), "dense")
  fit <- fitBlockmodel(m, k = 2, na.rm = TRUE, nstart = 1, seed = 1, progress = FALSE)
  expect_identical(fit$engine, "dense")
  expect_identical(fit$nMissing, 3L)
  sp <- fitBlockmodel(m, k = 2, na.rm = TRUE, nstart = 1, seed = 1, engine = "sparse", progress = FALSE)
  expect_identical(sp$nMissing, 3L)
  expect_error(fitBlockmodel(m, k = 2, nstart = 1), "NA")
})

test_that("a constant network has a finite, documented result everywhere", {
  zero <- matrix(0, 8, 8)
  fit <- fitBlockmodel(zero, k = 2, nstart = 2, seed = 1, progress = FALSE)
  expect_identical(fit$criterion, 0)
  expect_true(is.na(glance(fit)$explained))
  out <- capture.output(print(fit))
  expect_true(any(grepl("Explained: not defined", out)))
  expect_false(any(grepl("100.0 %", out)))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_silent(plot(fit))
  expect_silent(plot(fit, type = "means"))
  grDevices::dev.off()
})

test_that("memory: the process's own limits count, and calls too large for them are refused early", {
  old <- options(Vellorin.memoryLimit = 1e9)
  on.exit(options(old))
  expect_error(plantedPartition(sizes = 1e5), "894 GB .*plantedSparse")
  skip_if_not_installed("Matrix")
  n <- 2^31 - 1
  huge <- Matrix::sparseMatrix(i = 1:3, j = c(2, 3, 1), x = c(1, 1, 1), dims = c(n, n), repr = "T")
  expect_error(fitBlockmodel(huge, k = 2), "sparse engine would need about 1.44 TB .*2,147,483,647 units")
  expect_error(fitBlockmodel(huge, k = 2, engine = "dense"), "would need about")
  # An allocation failure of native code reaches the user in the package's words.
  expect_error(Vellorin:::inPackageWords(stop("std::bad_alloc"), "the sparse engine"),
               "the sparse engine ran out of memory \\(std::bad_alloc\\); fit fewer units")
  expect_error(Vellorin:::inPackageWords(stop("other"), "the sparse engine"), "^other$")
  # The estimate for na.rm covers the copies that leaving cells out takes
  # (a fit of 2,000 units with 20 % of its cells missing peaked at about 26
  # bytes per cell above the complete fit).
  A <- array(1, c(400, 400, 1))
  A[1] <- NA
  need <- Vellorin:::memoryNeed(A, NULL, NULL, Vellorin:::readOptions(), TRUE, 0, 2, FALSE, naRm = TRUE)
  complete <- Vellorin:::memoryNeed(A, NULL, NULL, Vellorin:::readOptions(), TRUE, 0, 2, FALSE, naRm = FALSE)
  expect_gte(sum(need) - sum(complete), 26 * 400^2)
  # ulimit -v is read from /proc/self/limits.
  skip_on_os(c("windows", "mac"))
  skip_if(!file.exists("/proc/self/limits"))
  # AddressSanitizer's shadow memory alone exceeds the child's address-space cap.
  skip_if(any(grepl("libasan", readLines("/proc/self/maps"))), "running under AddressSanitizer")
  options(Vellorin.memoryLimit = NULL)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = ":")
  out <- system2("bash", c("-c", shQuote(paste0("ulimit -v 3000000; R_LIBS=", shQuote(libs), " ", shQuote(rscript),
                                                " -e 'cat(Vellorin:::memoryAvailable())'"))),
                 stdout = TRUE, stderr = FALSE)
  expect_lt(as.numeric(out[length(out)]), 3000000 * 1024)
})

test_that("a k range on a constant network chooses the smallest exact fit and plots", {
  fits <- fitBlockmodel(matrix(0, 8, 8), k = 2:3, nstart = 2, seed = 1, progress = FALSE)
  # 0/1 ties: the Bernoulli model gives every setting a finite ICL; never Inf.
  expect_true(all(is.finite(fits$krange$ICL)))
  expect_identical(fits$krange$chosen, c(TRUE, FALSE))
  expect_true(all(is.na(fits$krange$explained)))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_silent(plot(fits))
  grDevices::dev.off()
  # A planted network with an exact fit at k = 2 among inexact ones.
  exact <- kronecker(diag(2), matrix(1, 4, 4))
  fitsExact <- fitBlockmodel(exact, k = 1:3, nstart = 4, seed = 1, progress = FALSE, diagonal = "same")
  expect_identical(unname(fitsExact$k), 2L)
})

test_that("the sparse engine takes na.rm = TRUE with several relations and over a k range", {
  skip_if_not_installed("Matrix")
  set.seed(1)
  counts <- function() {
    m <- Matrix::rsparsematrix(60, 60, 0.1)
    m@x <- abs(round(m@x * 3)) + 1
    m
  }
  holes <- counts(); holes@x[1:3] <- NA
  # One relation with NA ties, one without.
  net <- list(a = holes, b = counts())
  dense <- lapply(net, as.matrix)
  fit <- fitBlockmodel(net, 2, engine = "sparse", na.rm = TRUE, nstart = 3, seed = 1, progress = FALSE)
  expect_identical(fit$nMissing, 3L)
  ref <- evaluatePartition(dense, fit$partition, engine = "dense", na.rm = TRUE)$criterion
  expect_equal(fit$criterion, ref, tolerance = 1e-12)
  expect_equal(evaluatePartition(net, fit$partition, engine = "sparse", na.rm = TRUE)$criterion, ref, tolerance = 1e-12)
  expect_equal(partitionCriterion(net, fit$partition, engine = "sparse", na.rm = TRUE), ref, tolerance = 1e-12)
  # A k range chooses its model from the observed ties only.
  range <- fitBlockmodel(holes, 2:3, engine = "sparse", na.rm = TRUE, nstart = 3, seed = 1, progress = FALSE)
  expect_identical(range$model, "poisson")
  expect_true(all(is.finite(range$krange$ICL)))
})

test_that("the companion's exported routines refuse what they would quietly coerce, naming the argument", {
  set.seed(2)
  N <- 6L
  M <- array(stats::rpois(N * N, 3) + 0, c(N, N, 1))
  W <- array(1, dim(M))
  clu <- rep(0:1, 3)
  starts <- list(clu)
  holes <- M; holes[2] <- NA
  mm <- VellorinCore::missingMask(holes)
  M0 <- VellorinCore::zeroMissing(holes, mm$mask); W0 <- VellorinCore::zeroMissing(W, mm$mask)
  ties <- which(M != 0, arr.ind = TRUE)
  handle <- function(...) {
    args <- list(N = N, nUnits = N, R = 1L, rows = as.integer(ties[, 1] - 1L), cols = as.integer(ties[, 2] - 1L),
                 relation = NULL, values = M[ties], weights = NULL, absent = 1)
    do.call(VellorinCore::sparseNetworkHandle, utils::modifyList(args, list(...)))
  }
  h <- handle()
  search <- function(...) {
    args <- list(network = M, weights = W, nUnits = N, nGroups = 2L, diagonal = "ignore", borderType = "none",
                 bounds = NULL, starts = starts, refine = TRUE, threads = 1L)
    do.call(VellorinCore::searchBatch, utils::modifyList(args, list(...)))
  }
  refine <- function(...) {
    args <- list(M = M, W = W, clu = clu, nUnits = N, nGroups = 2L, diagonal = 1L, border = 0L,
                 lower = NULL, upper = NULL, diagLower = NULL, diagUpper = NULL)
    do.call(VellorinCore:::refineMoves, utils::modifyList(args, list(...)))
  }
  masked <- function(...) {
    args <- list(network = M0, weights = W0, mask = mm$mask, defaults = 1, clu = clu, nUnits = N, nGroups = 2L,
                 diagonal = "ignore", borderType = "none")
    do.call(VellorinCore::maskedEvaluate, utils::modifyList(args, list(...)))
  }
  cases <- list(
    list(call = quote(search(refine = NA)), error = "'refine' must be TRUE or FALSE"),
    list(call = quote(search(refine = "yes")), error = "'refine' must be TRUE or FALSE"),
    list(call = quote(search(threads = 2.9)), error = "'threads' must hold whole numbers from 1 to"),
    list(call = quote(search(threads = c(1L, 2L))), error = "'threads' must be a whole number"),
    list(call = quote(search(network = M0, weights = W0, mask = mm$mask, defaults = 1)),
         error = NA),
    list(call = quote(search(network = replace(M0, 2, 5), weights = W0, mask = mm$mask, defaults = 1)),
         error = "'network' must hold 0 in the missing cells that 'mask' marks \\(cell 2 holds 5\\); give zeroMissing"),
    list(call = quote(search(network = M0, weights = W, mask = mm$mask, defaults = 1)),
         error = "'weights' must hold 0 in the missing cells"),
    list(call = quote(masked(network = replace(M0, 2, 5))), error = "'network' must hold 0 in the missing cells"),
    list(call = quote(masked(weights = W)), error = "'weights' must hold 0 in the missing cells"),
    list(call = quote(masked(network = M0 + 0i)), error = "'network' must hold real numbers, not complex ones"),
    list(call = quote(refine(maxPasses = NA)), error = "'maxPasses' must not hold NA"),
    list(call = quote(refine(maxPasses = -1)), error = "'maxPasses' must hold whole numbers from 1"),
    list(call = quote(refine(M = M + 0i)), error = "'M' must hold real numbers, not complex ones \\(give Re\\(\\) of it\\)"),
    list(call = quote(refine(diagonal = 1.5)), error = "'diagonal' must hold whole numbers from 0 to 2"),
    list(call = quote(refine(M = M0, W = W, mask = mm$mask)), error = "'W' must hold 0 in the missing cells"),
    list(call = quote(VellorinCore:::sparseMoves(h, 2L, clu, "ignore", "none", maxPasses = NA)),
         error = "'maxPasses' must not hold NA"),
    list(call = quote(VellorinCore:::sparseMoves(h, 2L, clu, "ignore", "none", maxPasses = 0)),
         error = "'maxPasses' must hold whole numbers from 1"),
    list(call = quote(handle(missing = NA)), error = "'missing' must be TRUE or FALSE"),
    list(call = quote(handle(incoming = NA)), error = "'incoming' must be TRUE or FALSE"),
    list(call = quote(handle(N = 6.5)), error = "'N' must hold whole numbers"),
    list(call = quote(handle(values = M[ties] + 0i)), error = "'values' must hold real numbers"),
    list(call = quote(VellorinCore:::denseBlockMeans(M + 0i, clu, N, 2L)), error = "'M' must hold real numbers"),
    list(call = quote(VellorinCore:::denseBlockMeans(M, clu, N, 2.5)), error = "'nClusters' must hold whole numbers"))
  for (cs in cases) {
    if (is.na(cs$error)) expect_no_error(eval(cs$call))
    else expect_error(eval(cs$call), cs$error, label = deparse(cs$call)[1])
  }
  # Valid calls are unchanged: logical and numeric spellings of the same values agree.
  noTime <- function(r) r[setdiff(names(r), "seconds")]
  expect_identical(noTime(search(threads = 2)), noTime(search(threads = 2L)))
  expect_identical(refine(maxPasses = 3), refine(maxPasses = 3L))
})

test_that("hostile inputs: unobserved sparse networks, huge weights and levels, empty relations, one-row fits", {
  skip_if_not_installed("Matrix")
  set.seed(4)
  ok <- Matrix::rsparsematrix(30, 30, 0.2); ok@x <- abs(ok@x)
  allNA <- Matrix::sparseMatrix(i = rep(1:5, 5), j = rep(1:5, each = 5), x = NA_real_, dims = c(5, 5))
  empty <- Matrix::sparseMatrix(i = integer(0), j = integer(0), x = numeric(0), dims = c(30, 30))
  withNA <- ok; withNA@x[1] <- NA
  fully <- withNA; fully[, ] <- NA
  cases <- list(
    list(call = quote(fitBlockmodel(allNA, 2, engine = "sparse", na.rm = TRUE)), error = "no observed cell: every cell is NA"),
    list(call = quote(fitBlockmodel(list(a = withNA, b = Matrix::Matrix(matrix(NA_real_, 30, 30), sparse = TRUE)), 2,
                                    engine = "sparse", na.rm = TRUE)), error = "relation 'b' of 'network' has no observed cell"),
    list(call = quote(fitBlockmodel(ok, 2, engine = "sparse", weights = 1e308)),
         error = "'weights' of up to 1e\\+308 .* overflow a double.*rescale the weights"),
    list(call = quote(fitBlockmodel(ok, 2 + 0i, engine = "sparse")), error = "'k' must be a whole number"),
    list(call = quote(fitBlockmodel(data.frame(from = "a", to = "b"), 2 + 0i)), error = "'k' must be a whole number"))
  for (cs in cases) expect_error(suppressMessages(eval(cs$call)), cs$error, label = deparse(cs$call)[1])

  # 10^5 factor levels, 3 ties: counted as 10^5 units, so fitted by the sparse engine.
  lv <- paste0("u", 1:1e5)
  el <- data.frame(from = factor(c("u1", "u2", "u3"), lv), to = factor(c("u2", "u3", "u1"), lv))
  expect_identical(Vellorin:::chooseEngine(el, "auto"), "sparse")
  expect_identical(Vellorin:::networkShape(el, NULL)$dim, c(1e5, 1e5, 1))

  # A relation without ties: the methods of the sparse fit give its (no) tied cells.
  fit <- fitBlockmodel(list(a = ok, e = empty), 2, engine = "sparse", nstart = 2, seed = 1, progress = FALSE)
  expect_identical(length(fitted(fit)$e@x), 0L)
  expect_identical(length(residuals(fit)$e@x), 0L)
  expect_identical(nrow(augment(fit, type = "cells")), length(ok@x))
  expect_identical(dim(predict(fit)$a), dim(ok))
  # An empty network of 1200 units fits under every diagonal option, also over a k range.
  big <- Matrix::sparseMatrix(i = integer(0), j = integer(0), x = numeric(0), dims = c(1200, 1200))
  for (d in c("same", "seperate")) {
    expect_identical(fitBlockmodel(big, 2:3, engine = "sparse", diagonal = d, nstart = 2, progress = FALSE)$criterion, 0,
                     label = d)
  }
  # A two-mode fit of one row unit has its block table.
  one <- fitBlockmodel(matrix(c(1, 2, 3, 9, 8), 1), c(1, 2), nstart = 2, seed = 1, progress = FALSE)
  expect_identical(nrow(tidy(one)), 2L)
  expect_identical(sort(tidy(one)$withinss), c(0.5, 2))
})

test_that("predict() places new units by name and refuses ties it cannot use", {
  b <- vellorinNetwork("baker")
  fit <- fitBlockmodel(b[-(1:3), -(1:3)], 2, nstart = 3, seed = 1, progress = FALSE)
  nd <- b[1:3, -(1:3)]
  inc <- b[-(1:3), 1:3]
  ref <- predict(fit, nd, incoming = inc)
  expect_identical(predict(fit, nd, incoming = inc[, c(3, 1, 2)]), ref)
  # Its own rows, of a network named by its rows only.
  m <- b; colnames(m) <- NULL
  own <- fitBlockmodel(m, 2, nstart = 3, seed = 1, progress = FALSE)
  expect_identical(colnames(own$network), rownames(b))
  expect_identical(predict(own, m[1:4, ]), own$partition[1:4])
  allNA <- nd; allNA[2, ] <- NA
  infinite <- nd; infinite[1, 1] <- Inf
  cases <- list(
    list(call = quote(predict(fit, allNA)), error = "new unit 'ASW' has no observed tie \\(all NA\\)"),
    list(call = quote(predict(fit, infinite)), error = "must hold finite ties \\(NA for a tie not observed\\)"),
    list(call = quote(predict(fit, nd, incoming = `colnames<-`(inc, c("x", "y", "z")))),
         error = "the columns of 'incoming' name other new units than the rows of 'newdata'"),
    list(call = quote(predict(fit, nd, incoming = inc[, 1:2])), error = "'incoming' has 2 columns, one per new unit"))
  for (cs in cases) expect_error(eval(cs$call), cs$error, label = deparse(cs$call)[1])
  # Sparse matrices and data frames of numbers are read as their matrices.
  skip_if_not_installed("Matrix")
  expect_identical(predict(fit, Matrix::Matrix(nd, sparse = TRUE)), predict(fit, nd))
  expect_identical(predict(fit, as.data.frame(nd)), predict(fit, nd))
})

test_that("threads the system refuses and a tight address space get messages that say what to do", {
  skip_on_os("windows")
  skip_if(Sys.which("bash") == "")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("b <- Vellorin::vellorinNetwork('baker')",
               "r <- try(Vellorin::fitBlockmodel(b, 2, nstart = 300, threads = 256, seed = 1, progress = FALSE))"),
             script)
  out <- suppressWarnings(system2("bash", c("-c", shQuote(paste("ulimit -v 1500000;",
                                  shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script)))),
                                  stdout = TRUE, stderr = TRUE))
  refused <- grep("threads", out, value = TRUE)
  skip_if(!length(refused), "the system started 256 threads under ulimit -v 1500000")
  expect_match(paste(refused, collapse = " "), "could not start its threads .*give fewer threads")
  # The address-space limit as the tightest: the message names it and the remedy.
  ns <- asNamespace("Vellorin")
  real <- ns$addressSpaceLeft
  unlockBinding("addressSpaceLeft", ns)
  assign("addressSpaceLeft", function() 0, envir = ns)
  on.exit({ assign("addressSpaceLeft", real, envir = ns); lockBinding("addressSpaceLeft", ns) }, add = TRUE)
  expect_match(Vellorin:::addressSpaceNote(0), "ulimit -v.*MALLOC_ARENA_MAX=2")
  expect_identical(Vellorin:::addressSpaceNote(-1), "")
})

test_that("smaller conventions: residual types, zero weights, repeated names, partitions named by mode", {
  baker <- vellorinNetwork("baker")
  fit <- fitBlockmodel(baker, 2, nstart = 2, seed = 1, progress = FALSE)
  twice <- baker; dimnames(twice) <- rep(list(c("A", "A", rownames(baker)[-(1:2)])), 2)
  cases <- list(
    list(call = quote(residuals(fit, type = "pearson")), error = "'type' must be \"response\""),
    list(call = quote(fitBlockmodel(baker, 2, weights = 0)), error = "'weights' are 0 in every cell"),
    list(call = quote(fitBlockmodel(Matrix::Matrix(baker, sparse = TRUE), 2, engine = "sparse", weights = 0)),
         error = "'weights' are 0 in every cell"),
    list(call = quote(fitBlockmodel(twice, 2)), error = "'network' names unit 'A' twice.*make.unique"))
  for (cs in cases) expect_error(eval(cs$call), cs$error, label = deparse(cs$call)[1])
  expect_identical(residuals(fit, type = "response"), residuals(fit))

  set.seed(7)
  two <- plantedPartition(k = c(2, 3), sizes = 4, twoMode = TRUE, noise = 0.3)
  p <- two$partition
  byName <- evaluatePartition(two$network, list(columns = p$columns, rows = p$rows))
  expect_identical(byName$criterion, evaluatePartition(two$network, p)$criterion)
  expect_identical(byName$partition, evaluatePartition(two$network, p)$partition)
  # A block without cells shows as missing on the means plot, not as 0.
  ign <- evaluatePartition(baker, c(1, rep(2, 19)))
  expect_identical(Vellorin:::meansPanel(ign)$missing, is.na(ign$blockMeans))
  # The networks are listed by data() and read by it as vellorinNetwork() reads them.
  expect_setequal(utils::data(package = "Vellorin")$results[, "Item"], c("baker", "notes_borrowing"))
  env <- new.env()
  utils::data("notes_borrowing", package = "Vellorin", envir = env)
  expect_identical(env$notes_borrowing, vellorinNetwork("notes_borrowing"))
})
