# What the user sees: blocks without cells show no mean, large fits print
# briefly, small shares and means are readable; the model accessors agree
# with lm() on the same cells; sparse fits have their fitted cells.

bakerAlone <- function() {
  baker <- vellorinNetwork("baker")
  # SWHC and SWRA alone in their groups: with the self-ties ignored their
  # diagonal blocks have no cells.
  evaluatePartition(baker, ifelse(colnames(baker) == "SWHC", 2, ifelse(colnames(baker) == "SWRA", 3, 1)))
}

test_that("blocks without cells are NA in everything the user sees", {
  ev <- bakerAlone()
  empty <- cbind(2:3, 2:3, 1)
  expect_true(all(is.na(coef(ev)[empty])))
  expect_true(all(is.na(blockMeans(ev)[empty])))
  expect_identical(sum(is.na(blockMeans(ev))), 2L)
  expect_identical(ev$blockCells[empty], c(0, 0))
  td <- tidy(ev)
  expect_true(all(is.na(td$mean[td$cells == 0])))
  expect_false(anyNA(td$mean[td$cells > 0]))
  out <- capture.output(print(ev))
  means <- out[(grep("^Block means", out) + 2):(grep("^Block means", out) + 4)]
  expect_identical(lengths(regmatches(means, gregexpr("NA", means))), c(0L, 1L, 1L))
  expect_true(any(grepl("NA", capture.output(print(summary(ev))))))
  # Cells, means and criterion agree: the criterion is the sum of the blocks' squares.
  expect_equal(sum(td$withinss), ev$criterion, tolerance = 1e-12)
  # Under "same" the self-tie is a cell of its block.
  same <- evaluatePartition(vellorinNetwork("baker"), ev$partition, diagonal = "same")
  expect_false(anyNA(blockMeans(same)))
  # An empty group (k larger than the groups used) has no means at all, self-tie means included.
  sep <- evaluatePartition(vellorinNetwork("baker"), ev$partition, k = 4, diagonal = "seperate")
  expect_true(all(is.na(sep$blockMeans[4, , 1])) && all(is.na(sep$diagMeans[4, ])))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_silent(plot(ev, type = "means"))
  expect_silent(plot(ev, values = "means"))
  grDevices::dev.off()
})

test_that("print abbreviates a large partition and shows small shares and means readably", {
  set.seed(4)
  sim <- plantedPartition(k = 2, sizes = 150, noise = 1e-5, means = matrix(c(4e-5, 0, 0, 4e-5), 2))
  fit <- fitBlockmodel(sim$network, k = 2, nstart = 2, seed = 1, progress = FALSE)
  out <- capture.output(print(fit))
  expect_true(any(grepl("200 more units not shown; partition\\(x\\) gives them all", out)))
  expect_lt(length(out), 60L)
  expect_length(grep("300 more", capture.output(print(fit, maxUnits = 0))), 1L)
  means <- out[(grep("^Block means", out) + 1):(grep("^Block means", out) + 3)]
  expect_false(any(grepl("e-0", means)))
  # A share near 0 or 1 keeps its digits.
  expect_identical(Vellorin:::formatShare(0.0003435), "0.03435 %")
  expect_identical(Vellorin:::formatShare(0.99971), "99.97 %")
  expect_true(any(grepl("Explained: 0.3435 %", capture.output(print(bakerAlone())))))
})

test_that("print notes strongly skewed tie values and points to log1p()", {
  set.seed(6)
  X <- matrix(stats::rlnorm(150^2, 0, 2), 150)
  fit <- fitBlockmodel(X, k = 2, nstart = 1, seed = 1, progress = FALSE)
  expect_true(any(grepl("strongly skewed.*pattern of ties as 0/1.*log1p", capture.output(print(fit)))))
  logged <- fitBlockmodel(log1p(X), k = 2, nstart = 1, seed = 1, progress = FALSE)
  expect_false(any(grepl("skewed", capture.output(print(logged)))))
  baker <- fitBlockmodel(vellorinNetwork("baker"), 2, nstart = 2, seed = 1, progress = FALSE)
  expect_false(any(grepl("skewed", capture.output(print(baker)))))
})

test_that("logLik, AIC, BIC, nobs and deviance are those of lm() on the fitted cells", {
  baker <- vellorinNetwork("baker")
  holes <- baker
  holes[cbind(c(1, 4, 9), c(2, 7, 3))] <- NA
  cases <- list(list(diagonal = "ignore", k = 2, network = baker),
                list(diagonal = "same", k = 3, network = baker),
                list(diagonal = "ignore", k = 3, network = holes))
  for (cs in cases) {
    fit <- fitBlockmodel(cs$network, k = cs$k, diagonal = cs$diagonal, nstart = 4, seed = 1,
                         progress = FALSE, na.rm = TRUE)
    cells <- augment(fit, type = "cells")
    cells <- cells[!is.na(cells$value), ]
    if (cs$diagonal == "ignore") cells <- cells[cells$row != cells$column, ]
    model <- stats::lm(value ~ interaction(rowGroup, columnGroup), data = cells)
    expect_equal(nobs(fit), nrow(cells))
    expect_equal(deviance(fit), sum(stats::residuals(model)^2), tolerance = 1e-10)
    expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(model)), tolerance = 1e-10)
    expect_identical(attr(logLik(fit), "df"), attr(logLik(model), "df"))
    expect_equal(AIC(fit), AIC(model), tolerance = 1e-10)
    expect_equal(BIC(fit), BIC(model), tolerance = 1e-10)
    expect_equal(glance(fit)$BIC, BIC(model), tolerance = 1e-10)
  }
  # Cells of weight 0 are not observations (their values still enter the means).
  W <- matrix(1, 20, 20)
  W[1:3, ] <- 0
  fitW <- fitBlockmodel(baker, k = 2, weights = W, nstart = 2, seed = 1, progress = FALSE)
  expect_equal(nobs(fitW), 17 * 19)
  expect_identical(deviance(fitW), criterion(fitW))
  kr <- fitBlockmodel(baker, k = 2:3, nstart = 2, seed = 1, progress = FALSE)
  expect_identical(glance(kr)$ICL, max(kr$krange$ICL))
})

test_that("predict places new units into the groups of the fit", {
  set.seed(8)
  sim <- plantedPartition(k = 3, sizes = 8, relations = 2, noise = 0.2)
  A <- sim$network
  out <- c(1, 9, 17) # one unit of each planted group
  fit <- fitBlockmodel(A[-out, -out, ], k = 3, nstart = 4, seed = 1, progress = FALSE)
  expect_identical(adjustedRandIndex(fit, sim$partition[-out]), 1)
  p <- predict(fit, newdata = A[out, -out, ], incoming = A[-out, out, ])
  expect_identical(names(p), rownames(A)[out])
  # Each new unit joins the group of its planted group's other units.
  expect_identical(unname(p), unname(fit$partition[c("u2", "u10", "u18")]))
  # Columns matched by name; outgoing ties alone suffice here too.
  shuffled <- A[out, rev(setdiff(seq_len(24), out)), ]
  expect_identical(predict(fit, newdata = shuffled), p)
  expect_identical(predict(fit), fitted(fit))
  expect_error(predict(fit, newdata = A[out, 1:5, ]), "no column for the fitted unit")
  expect_error(predict(fit, newdata = "a"), "'newdata' must be a numeric matrix")
})

test_that("igraph's membership() and sizes() read a fit", {
  skip_if_not_installed("igraph")
  fit <- fitBlockmodel(vellorinNetwork("baker"), k = 2, nstart = 2, seed = 1, progress = FALSE)
  expect_identical(as.vector(igraph::membership(fit)), unname(fit$partition))
  expect_identical(names(igraph::membership(fit)), names(fit$partition))
  expect_identical(as.vector(igraph::sizes(fit)), as.vector(fit$sizes[[1]]))
  sim <- plantedPartition(k = c(2, 3), sizes = 3, twoMode = TRUE)
  fit2 <- fitBlockmodel(sim$network, k = c(2, 3), nstart = 2, seed = 1, progress = FALSE)
  expect_identical(as.vector(igraph::membership(fit2)), c(fit2$partition$rows, fit2$partition$columns + 2L),
                   ignore_attr = TRUE)
})

test_that("a sparse fit gives its tied cells and draws its block means", {
  skip_if_not_installed("Matrix")
  sim <- plantedSparse(n = 300, k = 2, degree = 8, seed = 3)
  for (diagonal in c("ignore", "same", "seperate")) {
    sf <- fitBlockmodel(sim$network, k = 2, diagonal = diagonal, engine = "sparse", nstart = 2, seed = 1,
                        progress = FALSE)
    df <- evaluatePartition(as.matrix(sim$network), sf$partition, diagonal = diagonal)
    dense <- fitted(df)
    cells <- augment(sf, type = "cells")
    at <- cbind(match(cells$row, rownames(dense)), match(cells$column, colnames(dense)))
    expect_identical(nrow(cells), length(sim$network@x))
    expect_equal(cells$.fitted, dense[at], tolerance = 1e-10)
    expect_equal(fitted(sf)[at], dense[at], tolerance = 1e-10)
    expect_equal(residuals(sf)[at], residuals(df)[at], tolerance = 1e-10)
  }
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_silent(plot(sf, type = "means"))
  # By default a sparse fit draws its block means; its network needs a dense array.
  expect_silent(plot(sf))
  expect_error(plot(sf, type = "network"), "type = \"means\"|dense array")
  grDevices::dev.off()
})

test_that("plots of many relations fit any device, page by page", {
  set.seed(1)
  sim <- plantedPartition(k = 3, sizes = 8, relations = 20, noise = 0.3)
  fit <- fitBlockmodel(sim$network, k = 3, nstart = 2, seed = 1, progress = FALSE)
  file <- tempfile(fileext = ".pdf")
  on.exit(unlink(file))
  grDevices::pdf(file, 7, 7)
  expect_silent(plot(fit))
  expect_silent(plot(fit, type = "means", scale = "panel"))
  grDevices::dev.off()
  pages <- sum(grepl("/Type /Page$|/Type /Page ", readLines(file, warn = FALSE)))
  expect_gt(pages, 2)
  png <- tempfile(fileext = ".png")
  on.exit(unlink(png), add = TRUE)
  grDevices::png(png, 150, 150)
  expect_silent(plot(fit, which = 1))
  expect_silent(plot(fit, which = 2)) # the device is still usable
  grDevices::dev.off()
  # One colour scale over the relations drawn.
  panel <- Vellorin:::networkPanel(fit, TRUE)
  expect_identical(Vellorin:::panelRange(panel, 1:20), range(sim$network))
})

test_that("notes tell the truth: rounding ties reach the best, sparse shares, progress under Rscript, mostly zeros", {
  fit <- fitBlockmodel(vellorinNetwork("baker"), k = 2, nstart = 3, seed = 1, progress = FALSE)
  best <- fit$criterion
  # Starts that end a relative 1e-13 above the best reached it (the sparse
  # engine's sums round so); one 1e-9 above did not.
  expect_identical(Vellorin:::reachedBest(c(best, best * (1 + 1e-13), best * (1 + 1e-9), NA), best), 2L)
  rounded <- fit
  rounded$criteria <- c(best, best * (1 + 1e-13), best * (1 + 2e-13))
  rounded$reached <- NULL
  out <- capture.output(print(rounded))
  expect_true(any(grepl("3 reached the best criterion", out)))
  expect_false(any(grepl("Only one start", out)))

  skip_if_not_installed("Matrix")
  sim <- plantedSparse(n = 400, k = 3, degree = 6, seed = 2)
  sparse <- fitBlockmodel(sim$network, k = 3, engine = "sparse", nstart = 2, seed = 1, progress = FALSE)
  expect_true(any(grepl("cells without a tie \\(0\\) make up most", capture.output(print(sparse)))))
  range <- fitBlockmodel(sim$network, k = 2:3, engine = "sparse", nstart = 2, seed = 1, progress = FALSE)
  out <- capture.output(print(range))
  expect_true(any(grepl("cells without a tie \\(0\\) make up most", out)))
  expect_false(any(grepl(" 0.0 %", out, fixed = TRUE)))

  # A dense matrix of 1000 units, 99.5 % zeros: convert it.
  set.seed(3)
  mostlyZero <- as.matrix(Matrix::rsparsematrix(1000, 1000, 0.005))
  expect_message(evaluatePartition(mostlyZero, rep(1:2, 500)), "Matrix::Matrix\\(network, sparse = TRUE\\)")
  expect_no_message(evaluatePartition(mostlyZero, rep(1:2, 500), engine = "dense"))

  skip_if_not_installed("progressr")
  script <- "f <- Vellorin::fitBlockmodel(Vellorin::vellorinNetwork('baker'), 2, nstart = 200, seed = 1, progress = TRUE)"
  bar <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE))
  expect_true(any(grepl("|", bar, fixed = TRUE)), label = "a progress bar under Rscript")
})
