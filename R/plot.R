#' Plot a blockmodel
#'
#' `type = "network"` (default) draws the network as a matrix with rows and
#' columns reordered by group, with lines between the blocks; `type =
#' "means"` draws the block means alone (the image matrix). Both draw one
#' panel per relation, in base graphics, with a colour key: darker cells are
#' stronger ties. All panels share one colour scale unless `scale = "panel"`.
#' Blocks without cells (a group of one unit with its self-tie left out) show
#' no mean (`NA`, drawn blank). The rows and columns of a two-mode network are
#' titled with their modes. As many panels as fit the device go on one page
#' (at least an inch of plot each); further relations go on further pages
#' (on an interactive device after a prompt); where even one panel would not
#' fit, the unit names are dropped and the margins narrowed.
#' A fit of the sparse engine draws `type = "means"` only (it keeps no dense
#' network).
#'
#' Group boundaries are drawn as solid lines; the boundaries between the
#' modes of a multi-mode network as thicker dashed lines of another colour.
#' Self-ties that the fit leaves out (`diagonal = "ignore"`) are drawn in
#' `diagonalCol`, so that they do not look like ties of 0, and missing cells
#' (left out with `na.rm = TRUE`) are drawn in orange. The margins are made wide
#' enough for the unit names.
#'
#' @param x A `"vellorin"` object.
#' @param which The relations to draw (numbers or names); default all.
#' @param type `"network"` (the reordered network) or `"means"` (the block
#'   means). Default `"network"`, and `"means"` for a fit of the sparse
#'   engine, which keeps no dense network.
#' @param values Numbers written over the matrix: `"none"` (default for
#'   `type = "network"`), `"cells"` (each cell's value) or `"means"` (each
#'   block's mean, over its block; default for `type = "means"`).
#' @param digits Significant digits of the numbers written.
#' @param col Colours for the cell values, from weakest to strongest.
#' @param key Draw the colour key?
#' @param groupLabels Write the group labels beside the blocks?
#' @param lineCol,lwd Colour and width of the lines between groups.
#' @param modeCol Colour of the lines between modes (drawn twice as wide and
#'   dashed).
#' @param diagonalCol Colour of the self-ties the fit leaves out.
#' @param labels Draw the unit names? Default: when there are at most 60 units
#'   per side.
#' @param cexLabels Size of the unit names.
#' @param main Panel titles; default the relation names (nothing for one
#'   unnamed relation).
#' @param showDiagonal Draw the values of the self-ties? Default: unless the
#'   fit ignored them (`diagonal = "ignore"`), in which case they are drawn
#'   in `diagonalCol`, so that the picture shows what the fit saw.
#' @param scale `"common"` (default): one colour scale for all relations
#'   drawn, so that one grey means one value in every panel; `"panel"`: each
#'   panel its own scale.
#' @param ... Further arguments passed to [graphics::image()].
#' @return `x`, invisibly.
#' @examples
#' fit <- fitBlockmodel(vellorinNetwork("baker"), k = 2, nstart = 10, seed = 1)
#' plot(fit)
#' plot(fit, values = "means")
#' plot(fit, type = "means")
#' @export
plot.vellorin <- function(x, which = NULL, type = c("network", "means"), values = NULL,
                          digits = 2, col = grDevices::grey.colors(64, start = 1, end = 0),
                          key = TRUE, groupLabels = TRUE, lineCol = "red", lwd = 2,
                          modeCol = "blue", diagonalCol = "#CFE0F3", labels = NULL,
                          cexLabels = 0.7, main = NULL,
                          showDiagonal = x$twoMode || x$diagonal != "ignore",
                          scale = c("common", "panel"), ...) {
  # By default what the engine's fit can draw (a sparse fit keeps no dense network).
  type <- if (missing(type)) engineOf(x)$plotType else match.arg(type)
  scale <- match.arg(scale)
  if (type == "network") needDenseNetwork(x, "plot(type = \"network\")")
  values <- if (is.null(values)) if (type == "means") "means" else "none"
            else match.arg(values, c("none", "cells", "means"))
  rel <- dimnames(x$blockMeans)[[3]]
  if (is.null(which)) which <- seq_along(rel)
  if (is.character(which)) which <- match(which, rel)
  if (!is.numeric(which) || anyNA(which) || any(which < 1) || any(which > length(rel))) {
    stop("'which' must name or number relations of the network (", length(rel), ")", call. = FALSE)
  }
  if (is.null(main)) {
    main <- if (length(rel) == 1L && identical(rel, "1")) "" else paste("Relation", rel[which])
  }
  main <- rep_len(main, length(which))
  n <- length(which)
  panel <- if (type == "network") networkPanel(x, showDiagonal) else meansPanel(x)
  panel$modeTitles <- if (x$twoMode) names(x$sizes) else NULL
  if (is.null(labels)) labels <- max(lengths(panel$names)) <= 60L
  # One colour scale for all relations drawn, unless asked for one per panel.
  zlimAll <- if (scale == "common") panelRange(panel, which) else NULL
  page <- panelLayout(n, panel, labels, cexLabels, key, groupLabels)
  op <- graphics::par(mfrow = page$mfrow, mai = page$mai)
  on.exit(graphics::par(op), add = TRUE)
  if (n > prod(page$mfrow) && grDevices::dev.interactive()) {
    ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(ask), add = TRUE)
  }
  for (p in seq_len(n)) {
    drawPanel(panel, which[p], main[p], values, digits, col, key, groupLabels, lineCol, lwd,
              modeCol, diagonalCol, page$labels, cexLabels, zlimAll, ...)
  }
  invisible(x)
}

# The range of the values drawn in the given relations (cells left out not
# counted); c(0, 1) when there are none.
panelRange <- function(panel, which) {
  z <- panel$z[, , which, drop = FALSE]
  z[panel$ignored[, , which, drop = FALSE]] <- NA
  finite <- z[is.finite(z)]
  zlim <- if (length(finite)) range(finite) else c(0, 1)
  if (zlim[1] == zlim[2]) zlim <- zlim + c(-0.5, 0.5)
  zlim
}

# Panels per page and margins that fit the device: as many panels as fit
# with at least an inch of plot each; names dropped, then margins shrunk,
# when even one panel would not fit. Further relations go on further pages.
panelLayout <- function(n, panel, labels, cexLabels, key, groupLabels) {
  din <- grDevices::dev.size("in")
  mai <- panelMargins(panel, labels, cexLabels, key, groupLabels)
  fits <- function(mai) all(din - c(sum(mai[c(2, 4)]), sum(mai[c(1, 3)])) >= 1)
  if (!fits(mai) && labels) {
    labels <- FALSE
    mai <- panelMargins(panel, labels, cexLabels, key, groupLabels)
  }
  if (!fits(mai)) {
    # Margins at most half of the device each way.
    shrink <- min(1, 0.5 * din[1] / sum(mai[c(2, 4)]), 0.5 * din[2] / sum(mai[c(1, 3)]))
    mai <- mai * shrink
  }
  panelSize <- c(sum(mai[c(2, 4)]), sum(mai[c(1, 3)])) + 1
  most <- pmax(1, floor(din / panelSize))
  nc <- min(ceiling(sqrt(n)), most[1])
  nr <- min(ceiling(n / nc), most[2])
  list(mfrow = c(nr, nc), mai = mai, labels = labels)
}

# What a panel of the reordered network shows: the cells in group order, the
# positions of group and mode boundaries, and the marks for cells left out.
networkPanel <- function(x, showDiagonal) {
  g <- rowColGroups(x)
  A <- x$network
  d <- dim(A)
  ro <- order(g$rows); co <- order(g$cols)
  ignored <- array(FALSE, d)
  if (!x$twoMode && !showDiagonal) {
    ignored[cbind(rep(seq_len(d[1]), d[3]), rep(seq_len(d[1]), d[3]), rep(seq_len(d[3]), each = d[1]))] <- TRUE
  }
  blockLabels <- dimnames(x$blockMeans)[1:2]
  rowCounts <- tabulate(g$rows, length(blockLabels[[1]]))
  colCounts <- tabulate(g$cols, length(blockLabels[[2]]))
  modeEnds <- if (!x$twoMode && length(x$sizes) > 1L) cumsum(vapply(x$sizes, sum, 1)) else numeric(0)
  list(z = A[ro, co, , drop = FALSE], ignored = ignored[ro, co, , drop = FALSE],
       missing = is.na(A[ro, co, , drop = FALSE]),
       names = list(dimnames(A)[[1]][ro], dimnames(A)[[2]][co]),
       rowCounts = rowCounts, colCounts = colCounts, groupNames = blockLabels,
       modeEnds = modeEnds, means = x$blockMeans)
}

# The block means as a panel of their own: one cell per block.
meansPanel <- function(x) {
  IM <- x$blockMeans
  d <- dim(IM)
  g <- rowColGroups(x)
  # Each group with its size.
  nm <- list(paste0(dimnames(IM)[[1]], " (", tabulate(g$rows, d[1]), ")"),
             paste0(dimnames(IM)[[2]], " (", tabulate(g$cols, d[2]), ")"))
  modeEnds <- if (!x$twoMode && length(x$k) > 1L) cumsum(x$k) else numeric(0)
  # A block without cells has no mean (NA): drawn as missing, not as 0.
  list(z = IM, ignored = array(FALSE, d), missing = is.na(IM),
       names = nm, rowCounts = rep(1L, d[1]), colCounts = rep(1L, d[2]),
       groupNames = list(character(0), character(0)), modeEnds = modeEnds, means = IM)
}

# Margins (inches) wide enough for the unit names, the group labels and the key.
panelMargins <- function(panel, labels, cexLabels, key, groupLabels) {
  width <- function(s) if (length(s)) max(graphics::strwidth(s, "inches", cex = cexLabels)) else 0
  left <- if (labels) width(panel$names[[1]]) + 0.15 else 0.1
  top <- if (labels) width(panel$names[[2]]) + 0.15 else 0.1
  right <- groupLabelWidth(panel, groupLabels) + if (key) 0.9 else 0
  # Room for the titles of the two modes of a two-mode network.
  modes <- if (is.null(panel$modeTitles)) 0 else 0.2
  c(if (groupLabels && length(panel$groupNames[[1]])) 0.4 else 0.2, left + 0.1 + modes,
    top + 0.45 + modes, right + 0.1)
}

# Inches taken by the row group labels in the right margin.
groupLabelWidth <- function(panel, groupLabels) {
  if (!groupLabels || !length(panel$groupNames[[1]])) return(0.1)
  max(graphics::strwidth(panel$groupNames[[1]], "inches", cex = 0.8)) + 0.2
}

drawPanel <- function(panel, l, main, values, digits, col, key, groupLabels, lineCol, lwd,
                      modeCol, diagonalCol, labels, cexLabels, zlim = NULL, ...) {
  z <- matrix(panel$z[, , l], dim(panel$z)[1])
  nr <- nrow(z); ncl <- ncol(z)
  shown <- z
  shown[matrix(panel$ignored[, , l], nr)] <- NA
  if (is.null(zlim)) zlim <- panelRange(panel, l)
  # Cell (i, j) is drawn at x = j, y = nr + 1 - i: the first row on top.
  graphics::image(seq_len(ncl + 1L) - 0.5, seq_len(nr + 1L) - 0.5, t(shown)[, nr:1, drop = FALSE],
                  col = col, zlim = zlim, axes = FALSE, xlab = "", ylab = "", ...)
  cellRects(matrix(panel$ignored[, , l], nr), nr, col = diagonalCol, border = NA)
  missingLayer(matrix(panel$missing[, , l], nr), nr, ncl)
  graphics::box()
  graphics::title(main = main, line = graphics::par("mar")[3] - 1.6)
  if (!is.null(panel$modeTitles)) {
    # Two-mode: which mode the rows and which the columns are.
    mar <- graphics::par("mar")
    graphics::mtext(panel$modeTitles[2], side = 3, line = mar[3] - 2.7, cex = 0.8, font = 3)
    graphics::mtext(panel$modeTitles[1], side = 2, line = mar[2] - 1.1, cex = 0.8, font = 3)
  }
  rowBreaks <- cumsum(panel$rowCounts); colBreaks <- cumsum(panel$colCounts)
  if (length(colBreaks) > 1L) graphics::abline(v = colBreaks[-length(colBreaks)] + 0.5, col = lineCol, lwd = lwd)
  if (length(rowBreaks) > 1L) graphics::abline(h = nr - rowBreaks[-length(rowBreaks)] + 0.5, col = lineCol, lwd = lwd)
  modeEnds <- panel$modeEnds[-length(panel$modeEnds)]
  if (length(modeEnds)) {
    graphics::abline(v = modeEnds + 0.5, h = nr - modeEnds + 0.5, col = modeCol, lwd = 2 * lwd, lty = 2)
  }
  if (values == "cells" && any(is.finite(shown))) {
    txt <- matrix(formatNumbers(z, digits), nr)
    ok <- is.finite(shown)
    graphics::text(col(z)[ok], (nr + 1 - row(z))[ok], txt[ok], cex = cexLabels,
                   col = contrastColour(z[ok], zlim))
  }
  if (values == "means") {
    IM <- matrix(panel$means[, , l], dim(panel$means)[1])
    rc <- (c(0, rowBreaks[-length(rowBreaks)]) + rowBreaks) / 2 + 0.5
    cc <- (c(0, colBreaks[-length(colBreaks)]) + colBreaks) / 2 + 0.5
    keep <- outer(panel$rowCounts > 0, panel$colCounts > 0, "&")
    xy <- which(keep, arr.ind = TRUE)
    labelBoxes(cc[xy[, 2]], nr + 1 - rc[xy[, 1]], ifelse(is.na(IM[keep]), "NA", formatNumbers(IM[keep], digits)),
               width = min(panel$colCounts[panel$colCounts > 0]), height = min(panel$rowCounts[panel$rowCounts > 0]))
  }
  if (labels) {
    graphics::axis(3, at = seq_len(ncl), labels = panel$names[[2]], las = 2, cex.axis = cexLabels,
                   tick = FALSE, line = -0.6)
    graphics::axis(2, at = seq_len(nr), labels = rev(panel$names[[1]]), las = 2,
                   cex.axis = cexLabels, tick = FALSE, line = -0.6)
  }
  if (groupLabels && length(panel$groupNames[[1]])) {
    rc <- (c(0, rowBreaks[-length(rowBreaks)]) + rowBreaks) / 2 + 0.5
    cc <- (c(0, colBreaks[-length(colBreaks)]) + colBreaks) / 2 + 0.5
    rs <- panel$rowCounts > 0; cs <- panel$colCounts > 0
    graphics::mtext(panel$groupNames[[2]][cs], side = 1, at = cc[cs], line = 0.3, cex = 0.8,
                    col = lineCol)
    graphics::mtext(panel$groupNames[[1]][rs], side = 4, at = nr + 1 - rc[rs], line = 0.3,
                    cex = 0.8, col = lineCol, las = 1)
  }
  if (key) colourKey(col, zlim, digits, any(panel$ignored[, , l]), any(panel$missing[, , l]),
                     diagonalCol, groupLabelWidth(panel, groupLabels))
}

# The colour of missing cells (left out with na.rm = TRUE): apart from the
# grey scale of the values and the self-ties' colour.
missingCol <- "#F2B179"

# The missing cells as one image layer over the panel (one rectangle per
# cell took seconds on large networks).
missingLayer <- function(mark, nr, ncl) {
  if (!any(mark)) return(invisible())
  layer <- ifelse(mark, 1, NA_real_)
  graphics::image(seq_len(ncl + 1L) - 0.5, seq_len(nr + 1L) - 0.5, t(layer)[, nr:1, drop = FALSE],
                  col = missingCol, zlim = c(0, 2), add = TRUE)
}

# Fills (or hatches) the cells marked TRUE.
cellRects <- function(mark, nr, col, border, density = NULL, lcol = NULL) {
  if (!any(mark)) return(invisible())
  ij <- which(mark, arr.ind = TRUE)
  x <- ij[, 2]; y <- nr + 1 - ij[, 1]
  if (is.null(density)) {
    graphics::rect(x - 0.5, y - 0.5, x + 0.5, y + 0.5, col = col, border = border)
  } else {
    graphics::rect(x - 0.5, y - 0.5, x + 0.5, y + 0.5, density = density, col = lcol, border = border)
  }
}

formatNumbers <- function(v, digits) formatC(signif(v, digits), digits = digits, format = "fg")

# Black text on light cells, white on dark ones.
contrastColour <- function(v, zlim) ifelse((v - zlim[1]) / diff(zlim) > 0.55, "white", "black")

# Numbers on small white boxes, legible over any cell colour.
# The labels shrink, all alike, until each box fits inside the narrowest
# and lowest block (width x height in cells).
labelBoxes <- function(x, y, txt, width = Inf, height = Inf) {
  boxW <- function(cex) graphics::strwidth(txt, cex = cex) * 1.2 + graphics::strwidth("0", cex = cex) * 0.8
  boxH <- function(cex) graphics::strheight("0", cex = cex) * 1.8
  cex <- min(1, 0.9 * width / max(boxW(1)), 0.9 * height / boxH(1))
  w <- boxW(cex) / 2
  h <- boxH(cex) / 2
  graphics::rect(x - w, y - h, x + w, y + h, col = "white", border = "grey40")
  graphics::text(x, y, txt, cex = cex)
}

# A vertical colour key in the right margin.
colourKey <- function(col, zlim, digits, ignoredShown, missingShown, diagonalCol, offset) {
  usr <- graphics::par("usr")
  toX <- function(inch) graphics::grconvertX(graphics::grconvertX(usr[2], "user", "inches") + inch,
                                             "inches", "user")
  x0 <- toX(offset + 0.05); x1 <- toX(offset + 0.25)
  # Room below the key for a swatch per kind of cell left out.
  h <- diff(usr[3:4]) / 25
  yb <- usr[3] + 0.1 * diff(usr[3:4]) + 2 * h * (ignoredShown + missingShown)
  yt <- usr[4] - 0.1 * diff(usr[3:4])
  steps <- seq(yb, yt, length.out = length(col) + 1L)
  old <- graphics::par(xpd = NA)
  on.exit(graphics::par(old))
  graphics::rect(x0, steps[-length(steps)], x1, steps[-1], col = col, border = NA)
  graphics::rect(x0, yb, x1, yt, border = "grey30")
  ticks <- pretty(zlim, 4)
  ticks <- ticks[ticks >= zlim[1] & ticks <= zlim[2]]
  ty <- yb + (ticks - zlim[1]) / diff(zlim) * (yt - yb)
  graphics::text(x1, ty, formatNumbers(ticks, digits + 1), pos = 4, cex = 0.7, offset = 0.2)
  # Swatches below the key for the cells the fit leaves out.
  swatch <- function(row, label, ...) {
    top <- yb - (0.5 + 2 * row) * h
    graphics::rect(x0, top - 1.5 * h, x1, top, border = "grey30", ...)
    graphics::text(x1, top - 0.75 * h, label, pos = 4, cex = 0.7, offset = 0.2)
  }
  if (ignoredShown) swatch(0, "self-ties\nleft out", col = diagonalCol)
  if (missingShown) swatch(as.numeric(ignoredShown), "missing\n(NA)", col = missingCol)
}
