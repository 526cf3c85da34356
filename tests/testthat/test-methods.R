# print, summary, fitted, plot and the accessors of "vellorin" fits.

baker <- vellorinNetwork("baker")
fit <- fitBlockmodel(baker, 2, nstart = 5, seed = 1, progress = FALSE)
set.seed(6)
sim2 <- plantedPartition(k = c(2, 3), sizes = 4, twoMode = TRUE, noise = 0.2)
fit2 <- fitBlockmodel(sim2$network, c(2, 3), nstart = 4, seed = 1, progress = FALSE, twoMode = TRUE)
simR <- plantedPartition(k = 2, sizes = 4, relations = 3, noise = 0.2)
fitR <- fitBlockmodel(simR$network, 2, nstart = 4, seed = 1, progress = FALSE)

test_that("print and summary show sizes, criterion and block means", {
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  expect_true(any(grepl("one-mode network of 20 units, 1 relation", out)))
  expect_true(any(grepl(paste("2 groups of sizes", paste(fit$sizes[[1]], collapse = ", ")), out)))
  expect_true(any(grepl(format(fit$criterion, digits = 10), out, fixed = TRUE)))
  expect_true(any(grepl("best of 5 starts", out)))
  expect_true(any(grepl("Block means", out)))
  s <- summary(fit)
  expect_s3_class(s, "summary.vellorin")
  expect_identical(s$sizes, fit$sizes)
  expect_identical(s$reached, sum(fit$criteria == fit$criterion))
  sout <- capture.output(print(s))
  expect_true(any(grepl("Group sizes", sout)))
  expect_true(any(grepl("reached the best criterion", sout)))
  out2 <- capture.output(print(fit2))
  expect_true(any(grepl("two-mode network of 8 x 12 units", out2)))
  expect_true(any(grepl("Mode columns: 3 groups", out2)))
  outR <- capture.output(print(summary(fitR)))
  expect_true(any(grepl("Relation R3", outR)))
  sep <- fitBlockmodel(baker, 2, nstart = 2, seed = 1, diagonal = "seperate", progress = FALSE)
  expect_true(any(grepl("self-ties", capture.output(print(sep)))))
  ev <- capture.output(print(evaluatePartition(baker, fit$partition)))
  expect_true(any(grepl("given partition", ev)))
})

test_that("the accessors return the parts of a fit", {
  expect_identical(partition(fit), fit$partition)
  expect_identical(criterion(fit), fit$criterion)
  expect_identical(blockMeans(fit), fit$blockMeans)
  expect_identical(partition(fit2), fit2$partition)
  expect_error(partition(1:3), "no applicable method")
})

test_that("fitted gives each cell its block mean", {
  for (diagonal in c("ignore", "same", "seperate")) {
    f <- fitBlockmodel(baker, 2, nstart = 3, seed = 1, diagonal = diagonal, progress = FALSE)
    fv <- fitted(f)
    expect_identical(dim(fv), dim(baker))
    expect_identical(dimnames(fv), dimnames(baker))
    p <- f$partition
    expect_identical(fv[1, 2], f$blockMeans[p[1], p[2], 1])
    d <- diag(fv)
    if (diagonal == "ignore") expect_true(all(is.na(d)))
    if (diagonal == "same") expect_identical(unname(d), unname(f$blockMeans[cbind(p, p, 1)]))
    if (diagonal == "seperate") expect_identical(unname(d), unname(f$diagMeans[p, 1]))
  }
  expect_identical(dim(fitted(fit2)), c(8L, 12L))
  expect_identical(dim(fitted(fitR)), c(8L, 8L, 3L))
  # The criterion is the weighted squared distance to the fitted model.
  f <- fitBlockmodel(baker, 2, nstart = 3, seed = 1, diagonal = "same", progress = FALSE)
  expect_equal(sum((baker - fitted(f))^2), f$criterion)
})

test_that("print shows the option words as written and one wording per layout", {
  sep <- fitBlockmodel(baker, 2, nstart = 2, seed = 1, diagonal = "separate", progress = FALSE)
  expect_true(any(grepl("^Diagonal: separate$", capture.output(print(sep)))))
  expect_true(any(grepl("^Diagonal: separate$", capture.output(print(summary(sep))))))
  expect_identical(sep$diagonal, "seperate")
  multi <- fitBlockmodel(baker, c(2, 2), modes = c(a = 8, b = 12), nstart = 2, seed = 1, progress = FALSE)
  out <- capture.output(print(multi))
  expect_true(any(grepl("multi-mode network of 20 units in 2 modes, 1 relation", out)))
  expect_false(any(grepl("2-mode", out)))
  expect_true(any(grepl("two-mode network of 8 x 12 units (rows x columns)", capture.output(print(fit2)),
                        fixed = TRUE)))
})

test_that("fitted, residuals and coef keep the network's shape, also with one unit, row or column", {
  expect_identical(coef(fit), fit$blockMeans)
  off <- row(baker) != col(baker)
  expect_equal((residuals(fit) + fitted(fit))[off], baker[off])
  expect_true(all(is.na(diag(residuals(fit)))))
  expect_identical(dim(residuals(fitR)), c(8L, 8L, 3L))
  shapes <- list(list(net = matrix(5, 1, 1), k = 1, twoMode = FALSE, diagonal = "ignore"),
                 list(net = matrix(5, 1, 1), k = 1, twoMode = FALSE),
                 list(net = matrix(1:4, 4, 1), k = c(2, 1), twoMode = TRUE),
                 list(net = matrix(1:4, 1, 4), k = c(1, 2), twoMode = TRUE),
                 list(net = baker, k = 1, twoMode = FALSE))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file, width = 500, height = 500)
  for (cs in shapes) {
    f <- fitBlockmodel(cs$net, cs$k, nstart = 2, seed = 1, twoMode = cs$twoMode,
                       diagonal = if (is.null(cs$diagonal)) "same" else cs$diagonal, progress = FALSE)
    expect_identical(dim(fitted(f)), dim(cs$net))
    expect_identical(dim(residuals(f)), dim(cs$net))
    expect_silent(plot(f, values = "cells"))
    expect_silent(plot(f, type = "means"))
  }
  grDevices::dev.off()
})

test_that("tidy gives one row per block or group, augment one per unit or cell, glance one per fit", {
  # The per-unit table: augment() (broom's kmeans convention) and as.data.frame().
  au <- augment(fit)
  expect_identical(names(au), c("unit", "mode", ".group"))
  expect_identical(au$unit, rownames(baker))
  expect_identical(au$.group, unname(fit$partition))
  expect_identical(as.data.frame(fit)$group, unname(fit$partition))
  expect_identical(augment(fit, data = data.frame(x = 1:20))$.group, unname(fit$partition))
  expect_error(augment(fit, data = data.frame(x = 1:3)), "one row per unit")
  au2 <- augment(fit2)
  expect_identical(nrow(au2), 20L)
  expect_identical(au2$mode, rep(c("rows", "columns"), c(8, 12)))
  # One row per block and relation; the blocks' within sums of squares add up to the criterion.
  for (f in list(fit, fit2, fitR)) {
    td <- tidy(f)
    expect_identical(nrow(td), length(f$blockMeans))
    expect_identical(td$mean, as.vector(f$blockMeans))
    expect_equal(sum(td$withinss), f$criterion, tolerance = 1e-10)
  }
  expect_identical(tidy(fit, type = "groups")$size, unname(fit$sizes[[1]]))
  gl <- glance(fit)
  expect_identical(nrow(gl), 1L)
  expect_identical(gl$criterion, fit$criterion)
  expect_identical(gl$reached, sum(fit$criteria == fit$criterion))
  expect_identical(gl$k, 2L)
  expect_identical(glance(fit2)$k, "2,3")
  one <- evaluatePartition(baker, rep(1, 20))
  expect_equal(gl$explained, 1 - fit$criterion / one$criterion)
  expect_true(is.na(glance(one)$reached))
  expect_identical(glance(one)$explained, 0)
  cells <- augment(fitR, type = "cells")
  expect_identical(nrow(cells), length(simR$network))
  expect_identical(cells$.fitted, as.vector(fitted(fitR)))
  expect_equal(cells$value - cells$.fitted, cells$.resid)
  expect_identical(cells$rowGroup[cells$row == "u3"][1], unname(fitR$partition["u3"]))
  cells2 <- augment(fit2, type = "cells")
  expect_identical(nrow(cells2), 8L * 12L)
  expect_identical(unique(cells2$column), colnames(sim2$network))
})

test_that("plot draws every relation, long labels, two modes and the block means on a file device", {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file, width = 600, height = 400)
  expect_identical(plot(fit), fit)
  plot(fit2)
  plot(fitR)
  plot(fitR, which = "R2", labels = FALSE, main = "second", key = FALSE, groupLabels = FALSE)
  long <- baker
  dimnames(long) <- list(paste("Laura Mandeville of", rownames(baker)), paste("Laura Mandeville of", rownames(baker)))
  longFit <- fitBlockmodel(long, c(2, 2), modes = c(8, 12), nstart = 2, seed = 1, progress = FALSE)
  plot(longFit, values = "means")
  plot(longFit, type = "means")
  plot(fit2, values = "cells", digits = 1)
  holes <- baker; holes[2, 3] <- NA
  plot(fitBlockmodel(holes, 2, na.rm = TRUE, nstart = 2, seed = 1, progress = FALSE))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  expect_error(plot(fitR, which = 4), "'which' must name or number relations")
  expect_error(plot(fitR, values = "all"), "'arg' should be one of")
})
