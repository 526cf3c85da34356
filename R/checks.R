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

# Count arguments (numbers of groups, starts, group numbers) are checked as
# numbers before any conversion to integer, so that Inf, NaN and values past
# the integer range get a message naming the argument instead of a coercion
# warning or a missing value further on. `must` is the message's start
# ("'k' must be ..."); the reason and the first bad value are added.
checkCounts <- function(x, must, min = 1) {
  if (is.factor(x) || !is.numeric(x)) stop(must, call. = FALSE)
  if (!length(x)) stop(must, "; got an empty vector", call. = FALSE)
  refuse <- function(bad, why) {
    if (any(bad)) stop(must, "; got ", format(x[which(bad)[1]]), why, call. = FALSE)
  }
  refuse(is.na(x), " (missing)")
  refuse(is.infinite(x), " (not finite)")
  refuse(abs(x) >= 2^31, " (2^31 or more)")
  refuse(x != round(x), " (not a whole number)")
  refuse(x < min, paste0(" (below ", min, ")"))
  as.integer(x)
}

checkNstart <- function(nstart) {
  if (length(nstart) != 1L) stop("'nstart' must be one whole number, 0 or more", call. = FALSE)
  checkCounts(nstart, "'nstart' must be a whole number, 0 or more", min = 0)
}

checkSeed <- function(seed) {
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
                         abs(seed) >= 2^31)) {
    stop("'seed' must be NULL or one finite number of magnitude below 2^31", call. = FALSE)
  }
  seed
}

checkDiagonal <- function(diagonal) {
  optionWord(diagonal, "diagonal", c("ignore", "same", "seperate"), c(separate = "seperate"))
}

checkK <- function(k, net) {
  nModes <- length(net$nUnits)
  k <- checkCounts(k, paste0("'k' must be a whole number of groups of at least 1",
                              if (nModes > 1L) paste0(", one for all modes or one per mode (", nModes, " modes)")))
  if (!length(k) %in% c(1L, nModes)) {
    range <- paste0("c(", paste(k, collapse = ", "), ")")
    if (length(k) > 1L && all(diff(k) == 1L)) range <- paste0(k[1], ":", k[length(k)])
    stop("'k' has ", length(k), " values but the network has ", nModes,
         if (nModes == 1L) " mode (a square network is one-mode unless twoMode = TRUE or 'modes' is given)"
         else paste0(" modes: a vector 'k' gives one number of groups per mode. To try a range of k ",
                     "in every mode give a list, for example k = list(",
                     paste(rep(range, nModes), collapse = ", "), ")"), call. = FALSE)
  }
  k <- rep_len(k, nModes)
  over <- which(k > net$nUnits)
  if (length(over)) {
    m <- over[1]
    stop(k[m], " groups asked for ", if (nModes > 1L) paste0("mode '", net$modeNames[m], "', which has ")
         else "a network of ", net$nUnits[m], " units; a mode needs at least as many units as groups",
         call. = FALSE)
  }
  k
}

# A start strategy word, as opposed to a partition given as character labels
# (a vector of labels has more than one entry or names).
isStartWord <- function(start) {
  is.character(start) && length(start) == 1L && is.null(names(start))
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
  # igraph communities objects are read as their membership.
  asLabels <- function(s) {
    if (inherits(s, "communities")) labelVector(s)
    else if (is.list(s) && !is.object(s) && nModes > 1L) lapply(s, labelVector) else s
  }
  start <- asLabels(start)
  if (is.list(start) && !isPartition(start)) start <- lapply(start, asLabels)
  starts <- if (isPartition(start)) list(start) else if (!single && is.list(start)) start else
    stop(what, " must be ", if (nModes == 1L) "a vector of groups" else
         paste0("a list with one vector of groups per mode (", nModes, " modes)"),
         if (!single) " or a list of such partitions", call. = FALSE)
  lapply(seq_along(starts), function(s) {
    st <- starts[[s]]
    label <- if (length(starts) > 1L) paste0(what, " ", s) else what
    if (!isPartition(st)) stop(label, " is not a partition", call. = FALSE)
    if (nModes == 1L) st <- list(st)
    # A list named by the modes (list(columns = , rows = )) is read by name.
    if (nModes > 1L && !anyDuplicated(names(st)) && setequal(names(st), net$modeNames)) st <- st[net$modeNames]
    if (length(st) != nModes) stop(label, " has ", length(st), " modes; the network has ", nModes, call. = FALSE)
    lapply(seq_len(nModes), function(m) {
      g <- st[[m]]
      g <- groupNumbers(g)
      mode <- if (nModes > 1L) paste0(" for mode ", m) else ""
      g <- matchUnits(g, net$unitNames[[m]], paste0(label, mode))
      g <- stats::setNames(checkCounts(g, paste0(label, mode, ": groups must be whole numbers from 1, without NA")),
                           NULL)
      if (length(g) != net$nUnits[m]) {
        stop(label, " has ", length(g), " entries", mode,
             "; the ", if (nModes > 1L) "mode" else "network", " has ", net$nUnits[m], " units",
             call. = FALSE)
      }
      g
    })
  })
}

# A partition with names is put in the units' order by name; one without
# names is read by position. Names that match no unit, units left without a
# group and names given twice are errors.
matchUnits <- function(g, unitNames, label, other = "the network") {
  nm <- names(g)
  if (is.null(nm) || all(!nzchar(nm) | is.na(nm))) return(g)
  if (identical(nm, unitNames)) return(g)
  if (anyNA(nm) || any(!nzchar(nm))) stop(label, " names some units but not all; name every entry or none", call. = FALSE)
  if (anyDuplicated(nm)) stop(label, " names unit '", nm[anyDuplicated(nm)], "' twice", call. = FALSE)
  if (anyDuplicated(unitNames)) {
    stop(label, " is matched to the units by name, but the unit names of ", other, " are not unique; ",
         "give the groups without names, in the units' order", call. = FALSE)
  }
  pos <- match(nm, unitNames)
  if (anyNA(pos)) {
    stop(label, " names unit '", nm[is.na(pos)][1], "', which is not in ", other, call. = FALSE)
  }
  if (length(pos) < length(unitNames)) {
    stop(label, " gives no group to unit '", unitNames[-pos][1], "' (", length(unitNames) - length(pos),
         " units without a group); a named partition must name every unit", call. = FALSE)
  }
  out <- g
  out[pos] <- g
  names(out) <- unitNames
  out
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
