# Planning a call's memory before it allocates: an estimate of the arrays the
# call will create, refused with a clear error when it exceeds the memory the
# machine has available, instead of failing half way or driving the machine
# out of memory.

# Stops when the arrays that `what` (the R function) would create for this
# network do not fit into the available memory. `fit`: the call optimises
# (the native optimisation keeps row-wise copies of the network and the
# weights); `nGiven`: starting partitions given (held at once); `nSeeds`:
# generated starts, each built from its seed where it runs; `parallel`: the
# starts run on workers, which on this machine hold their own copies.
checkMemory <- function(what, network, weights, twoMode, read = readOptions(), fit = FALSE,
                        nGiven = 0, nSeeds = 0, parallel = FALSE, naRm = FALSE) {
  available <- memoryAvailable()
  if (is.na(available)) return(invisible(NULL))
  need <- memoryNeed(network, weights, twoMode, read, fit, nGiven, nSeeds, parallel, naRm)
  if (is.null(need) || sum(need) <= available) return(invisible(NULL))
  parts <- need[need > 0]
  stop(what, "() would need about ", formatBytes(sum(need)), " for this network (",
       paste0(names(parts), " ", vapply(parts, formatBytes, ""), collapse = ", "),
       ") but ", formatBytes(available), " are available", addressSpaceNote(available), ". ",
       memoryAdvice(need, heldByTies = !is.null(tieForm(network))), call. = FALSE)
}

# When the address-space limit (ulimit -v) is what leaves so little: the
# process's mapped memory counts, including the memory that the threads of
# earlier fits keep reserved (unused) in their allocation arenas.
addressSpaceNote <- function(available) {
  left <- addressSpaceLeft()
  if (is.na(left) || max(0, left) > available) return("")
  paste0(" under the address-space limit (ulimit -v) less what this process already maps, which ",
         "includes memory that the threads of earlier calls keep reserved; raise the limit, or start R ",
         "with the environment variable MALLOC_ARENA_MAX=2, which keeps that reserve small")
}

# The memory available to this call, in bytes: the option Vellorin.memoryLimit
# when set, otherwise the tightest of MemAvailable of /proc/meminfo, the
# process's address-space limit (ulimit -v) less what it already maps, and
# its cgroup's memory limit less what the cgroup already uses; NA where none
# is known (the check is then skipped).
memoryAvailable <- function() {
  limit <- getOption("Vellorin.memoryLimit")
  if (!is.null(limit)) {
    if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit < 0) {
      stop("option 'Vellorin.memoryLimit' must be NULL or a number of bytes", call. = FALSE)
    }
    return(as.double(limit))
  }
  known <- c(procField("/proc/meminfo", "MemAvailable"), addressSpaceLeft(), cgroupMemoryLeft())
  known <- known[!is.na(known)]
  if (!length(known)) NA_real_ else max(0, min(known))
}

# A "Name:   123 kB" field of a /proc file, in bytes; NA when absent.
procField <- function(file, field) {
  lines <- readProc(file)
  line <- grep(paste0("^", field, ":\\s*[0-9]+ kB"), lines, value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  as.double(sub(paste0("^", field, ":\\s*([0-9]+) kB.*$"), "\\1", line)) * 1024
}

readProc <- function(file) {
  if (!file.exists(file)) return(character(0))
  tryCatch(readLines(file, warn = FALSE), error = function(e) character(0))
}

# The soft address-space limit (ulimit -v) less the process's mapped memory.
addressSpaceLeft <- function() {
  line <- grep("^Max address space", readProc("/proc/self/limits"), value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  soft <- strsplit(trimws(sub("^Max address space", "", line)), "\\s+")[[1]][1]
  if (!grepl("^[0-9]+$", soft)) return(NA_real_) # "unlimited"
  as.double(soft) - max(0, procField("/proc/self/status", "VmSize"), na.rm = TRUE)
}

# The memory limit of the process's cgroup less its usage (cgroup v2, else
# the v1 memory controller); NA without a limit.
cgroupMemoryLeft <- function() {
  number <- function(file) {
    v <- readProc(file)
    if (length(v) && grepl("^[0-9]+$", v[1])) as.double(v[1]) else NA_real_
  }
  entry <- grep("^0::", readProc("/proc/self/cgroup"), value = TRUE)
  if (length(entry) == 1L) {
    dir <- file.path("/sys/fs/cgroup", sub("^0::/?", "", entry))
    left <- number(file.path(dir, "memory.max")) - number(file.path(dir, "memory.current"))
    if (!is.na(left)) return(left)
  }
  v1 <- number("/sys/fs/cgroup/memory/memory.limit_in_bytes")
  # v1 reports "no limit" as a huge number.
  if (is.na(v1) || v1 >= 2^62) return(NA_real_)
  v1 - max(0, number("/sys/fs/cgroup/memory/memory.usage_in_bytes"), na.rm = TRUE)
}

# The sparse engine's need, from the figures of the benchmark runs: per unit
# its partition, costs and the start strategies' projection (about 640 bytes
# plus 48 per group), per tie its triplets and the engine's own copy (about
# 24 bytes); refused like the dense estimate when it does not fit.
checkSparseMemory <- function(what, network, k) {
  available <- memoryAvailable()
  if (is.na(available)) return(invisible(NULL))
  form <- tieForm(network)
  if (is.null(form)) return(invisible(NULL))
  size <- tieCount(network, form)
  # k is checked later; only its numbers count here.
  K <- if (is.numeric(unlist(k))) suppressWarnings(max(c(2, unlist(k)), na.rm = TRUE)) else 2
  if (!is.finite(K)) K <- 2
  d <- if (form == "matrix") dim(sparseRelations(network)[[1]]) else c(size$n, size$n)
  units <- if (d[1] == d[2]) d[1] else sum(as.double(d))
  need <- c("units" = as.double(units) * (640 + 48 * K), "ties" = 24 * as.double(size$ties))
  if (sum(need) <= available) return(invisible(NULL))
  stop(what, "() with the sparse engine would need about ", formatBytes(sum(need)), " for this network (",
       format(units, big.mark = ",", scientific = FALSE), " units: ", formatBytes(need[["units"]]),
       "; ties: ", formatBytes(need[["ties"]]), ") but ", formatBytes(available), " are available",
       addressSpaceNote(available), ". ",
       "Fit fewer units, or free memory (close other programs, rm() large objects and gc()).",
       call. = FALSE)
}

# Runs expr; an allocation failure of native code (std::bad_alloc, which
# Rcpp passes on as its bare message) is reported in the package's words.
inPackageWords <- function(expr, what) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    if (grepl("bad_alloc|cannot allocate", msg)) {
      stop(what, " ran out of memory (", msg, "); fit fewer units or relations, or free memory",
           call. = FALSE)
    }
    stop(e)
  })
}

# Bytes, by what holds them, that the call will allocate; NULL when the
# network's size cannot be known without reading it (the reading then
# reports what is wrong with it).
memoryNeed <- function(network, weights, twoMode, read, fit, nGiven, nSeeds, parallel, naRm = FALSE) {
  d <- networkShape(network, twoMode, read)
  if (is.null(d)) return(NULL)
  embedded <- !is.null(d$bipartite) && d$bipartite || isTRUE(twoMode) || d$dim[1] != d$dim[2]
  cells <- prod(as.double(d$dim))
  N <- if (embedded) d$dim[1] + d$dim[2] else d$dim[1]
  nativeCells <- as.double(N)^2 * d$dim[3]
  usedAsIs <- function(x) is.double(x) && identical(dim(x), as.integer(d$dim)) && read$relations == "last"
  workers <- if (parallel) localWorkers() else 0
  # Forked (multicore) workers share the network and weights with this session.
  copies <- if (workers > 0 && inherits(future::plan(), "multisession")) workers else 0
  c("network array" = if (usedAsIs(network) && length(dimnames(network)) == 3L &&
                            !any(vapply(dimnames(network), is.null, NA))) 0 else 8 * cells,
    "weights array" = if (usedAsIs(weights)) 0 else 8 * cells,
    "two-mode embedding" = if (embedded) 2 * 8 * nativeCells else 0,
    "optimisation working arrays" = if (fit) 2 * 8 * nativeCells * max(1, workers) else 0,
    "copies on the workers" = 2 * 8 * nativeCells * copies,
    "starting partitions" = if (fit) 2 * 4 * N * as.double(nGiven) + 8 * as.double(nSeeds) else 0,
    # Leaving cells out keeps the network with its missing cells for the
    # methods, a copy with 0 in them, full weights with their row copy and a
    # mask of one byte per cell (known cheaply for arrays only; other forms
    # may hold missing cells). Measured: about 26 bytes per cell more than
    # the complete fit.
    "missing cells" = if (isTRUE(naRm) && (!is.numeric(network) || anyNA(network))) 26 * nativeCells else 0)
}

# The network's dimensions (rows, columns, relations) as its reading will
# give them, found without building the array; NULL for forms the reading
# refuses. Edge lists count their distinct units (or the given vertices).
networkShape <- function(network, twoMode, read = readOptions()) {
  shape <- function(n1, n2, R, bipartite = NULL) {
    list(dim = as.double(c(n1, n2, max(1, R))), bipartite = bipartite)
  }
  nVertices <- if (is.null(read$vertices)) NA else NROW(read$vertices)
  if (inherits(network, "igraph") && requireNamespace("igraph", quietly = TRUE)) {
    n <- igraph::vcount(network)
    R <- length(unique(igraph::edge_attr(network, "relation")))
    if (igraph::is_bipartite(network) && !isFALSE(twoMode)) {
      type <- igraph::V(network)$type
      return(shape(sum(!type), sum(type), R, TRUE))
    }
    return(shape(n, n, R))
  }
  if (inherits(network, "network") && requireNamespace("network", quietly = TRUE)) {
    n <- network::network.size(network)
    return(shape(n, n, 1))
  }
  sparse <- sparseRelations(network)
  if (!is.null(sparse)) return(shape(nrow(sparse[[1]]), ncol(sparse[[1]]), length(sparse)))
  if (is.data.frame(network)) {
    ends <- edgeEnds(names(network), read$ends)
    if (!all(ends %in% names(network))) return(shape(nrow(network), nrow(network), 1))
    from <- network[[ends[1]]]; to <- network[[ends[2]]]
    R <- if ("relation" %in% names(network)) length(unique(network[["relation"]])) else 1
    if (isTRUE(twoMode)) return(shape(length(unique(from)), length(unique(to)), R))
    n <- if (is.na(nVertices)) edgeUnitCount(from, to) else nVertices
    return(shape(n, n, R))
  }
  if (is.list(network)) {
    if (!length(network) || length(dim(network[[1]])) != 2L) return(NULL)
    d <- dim(network[[1]])
    return(shape(d[1], d[2], length(network)))
  }
  d <- dim(network)
  if (!length(d) %in% 2:3) return(NULL)
  if (length(d) == 3L && read$relations == "first") d <- d[c(2L, 3L, 1L)]
  shape(d[1], d[2], if (length(d) == 3L) d[3] else 1)
}

# Workers of the current future plan that run on this machine, and so need
# its memory: multisession and multicore workers; 0 for other backends.
localWorkers <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(0)
  plan <- future::plan()
  if (!inherits(plan, c("multisession", "multicore"))) return(0)
  as.double(future::nbrOfWorkers())
}

# What would reduce the need, the largest part first; for a network held by
# its ties, first the sparse engine, which never makes it dense.
memoryAdvice <- function(need, heldByTies = FALSE) {
  tips <- c("network array" = "give 'network' as a double array (units x units x relations, with dimnames), which is used without a copy",
            "weights array" = "fit fewer units or relations",
            "two-mode embedding" = "fit fewer units or relations",
            "optimisation working arrays" = "fit fewer units or relations",
            "copies on the workers" = "use fewer parallel workers or parallel = FALSE",
            "starting partitions" = "use a smaller 'nstart'",
            "missing cells" = "fit fewer units or relations")
  denseCopy <- tips[["network array"]]
  tips <- unique(tips[names(sort(need[need >= sum(need) / 10], decreasing = TRUE))])
  if (heldByTies) tips <- c("use engine = \"sparse\", which holds only the ties", setdiff(tips, denseCopy))
  paste0("To reduce it: ", paste(c(tips, "or free memory (close other programs, rm() large objects and gc())"),
                                 collapse = "; "), ".")
}

formatBytes <- function(x) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  e <- max(0, min(length(units) - 1, floor(log(max(x, 1), 1024))))
  paste(format(signif(x / 1024^e, 3)), units[e + 1])
}

# The number of starting partitions given as 'start' (before they are checked).
countStarts <- function(start) {
  if (is.null(start)) 0 else if (is.list(start)) length(start) else 1
}
