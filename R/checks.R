# Argument checks shared by the fitting and the scoring functions; each
# names the argument it refuses.

optionWord <- function(x, name, words, aliases = character(0)) {
  valid <- paste0("\"", c(words, names(aliases)), "\"", collapse = ", ")
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    stop("'", name, "' must be one of ", valid, call. = FALSE)
  }
  w <- tolower(x)
  if (w %in% names(aliases)) w <- aliases[[w]]
  if (!w %in% words) stop("'", name, "' must be one of ", valid, "; got \"", x, "\"", call. = FALSE)
  w
}

checkDiagonal <- function(diagonal) {
  optionWord(diagonal, "diagonal", c("ignore", "same", "seperate"), c(separate = "seperate"))
}

checkK <- function(k, net) {
  nModes <- length(net$nUnits)
  if (!is.numeric(k) || anyNA(k) || any(k < 1) || any(k != round(k)) || !length(k)) {
    stop("'k' must be a whole number of groups of at least 1",
         if (nModes > 1L) paste0(", one for all modes or one per mode (", nModes, " modes)"),
         call. = FALSE)
  }
  if (!length(k) %in% c(1L, nModes)) {
    stop("'k' has ", length(k), " values but the network has ", nModes,
         if (nModes == 1L) " mode (a square network is one-mode unless twoMode = TRUE or 'modes' is given)"
         else " modes", call. = FALSE)
  }
  k <- rep_len(as.integer(k), nModes)
  over <- which(k > net$nUnits)
  if (length(over)) {
    m <- over[1]
    stop(k[m], " groups asked for ", if (nModes > 1L) paste0("mode '", net$modeNames[m], "', which has ")
         else "a network of ", net$nUnits[m], " units; a mode needs at least as many units as groups",
         call. = FALSE)
  }
  k
}

# Starting partitions in any accepted form -> list of partitions, each a list
# with one integer vector per mode.
checkStarts <- function(start, net, single = FALSE) {
  if (is.null(start)) return(list())
  nModes <- length(net$nUnits)
  what <- if (single) "'partition'" else "'start'"
  isPartition <- function(s) {
    if (nModes == 1L) is.atomic(s) else is.list(s) && all(vapply(s, is.atomic, NA))
  }
  starts <- if (isPartition(start)) list(start) else if (!single && is.list(start)) start else
    stop(what, " must be ", if (nModes == 1L) "a vector of groups" else
         paste0("a list with one vector of groups per mode (", nModes, " modes)"),
         if (!single) " or a list of such partitions", call. = FALSE)
  lapply(seq_along(starts), function(s) {
    st <- starts[[s]]
    label <- if (length(starts) > 1L) paste0(what, " ", s) else what
    if (!isPartition(st)) stop(label, " is not a partition", call. = FALSE)
    if (nModes == 1L) st <- list(st)
    if (length(st) != nModes) stop(label, " has ", length(st), " modes; the network has ", nModes, call. = FALSE)
    lapply(seq_len(nModes), function(m) {
      g <- st[[m]]
      if (is.factor(g)) g <- as.integer(g)
      if (!is.numeric(g) || anyNA(g) || any(g != round(g)) || any(g < 1)) {
        stop(label, ": groups must be whole numbers from 1, without NA", call. = FALSE)
      }
      if (length(g) != net$nUnits[m]) {
        stop(label, " has ", length(g), " entries", if (nModes > 1L) paste0(" for mode ", m),
             "; the ", if (nModes > 1L) "mode" else "network", " has ", net$nUnits[m], " units",
             call. = FALSE)
      }
      as.integer(g)
    })
  })
}

checkStartGroups <- function(starts, k, net, allowEmpty = FALSE, what = "'start'") {
  for (s in seq_along(starts)) {
    label <- if (length(starts) > 1L) paste0(what, " ", s) else what
    for (m in seq_along(k)) {
      g <- starts[[s]][[m]]
      mode <- if (length(k) > 1L) paste0(" of mode ", m) else ""
      if (any(g > k[m])) stop(label, " has group ", max(g), mode, " but k is ", k[m], call. = FALSE)
      empty <- setdiff(seq_len(k[m]), g)
      if (!allowEmpty && length(empty)) {
        stop(label, " leaves group ", empty[1], mode, " empty; every group needs at least one unit",
             call. = FALSE)
      }
    }
  }
  starts
}
