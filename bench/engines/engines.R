# Benchmark of issue 16's engine work, each measurement in its own R process
# (engines-worker.R) under /usr/bin/time for its peak memory:
#   - na.rm = TRUE with 20 % of the cells missing against the complete fit,
#     N = 400 and 2000 (dense engine, default call);
#   - the sparse engine's default call with exact moves against the sweeps
#     alone, N = 100,000, 1,000,000 ties (plantedSparse, k = 10);
#   - evaluatePartition() from the ties against one sweep, N = 100,000 and
#     (with `large`) N = 1,000,000, 10,000,000 ties.
#   cd bench/engines && R_LIBS=../../.rlib Rscript engines.R [large]
# Writes out/engines.md (the tables of README.md).
args <- commandArgs(TRUE)
large <- "large" %in% args
out <- "out"
dir.create(out, showWarnings = FALSE)
lib <- Sys.getenv("R_LIBS")

run <- function(...) {
  timeFile <- tempfile()
  line <- system2("/usr/bin/time", c("-f", "%M", "-o", timeFile, "Rscript", "engines-worker.R", ...),
                  stdout = TRUE, env = if (nzchar(lib)) paste0("R_LIBS=", lib))
  line <- grep("=", line, value = TRUE)
  kv <- strsplit(strsplit(trimws(line[length(line)]), " ")[[1]], "=")
  res <- stats::setNames(lapply(kv, `[`, 2), vapply(kv, `[`, "", 1))
  res$peakMB <- as.numeric(readLines(timeFile)) / 1024
  cat(paste(c(...), collapse = " "), ":", paste(names(res), unlist(res), sep = "=", collapse = " "), "\n")
  res
}
num <- function(x) as.numeric(x)
graph <- function(n, ties, name) {
  file <- file.path(out, paste0(name, ".rds"))
  if (!file.exists(file)) run("generate", n, ties, file)
  file
}
fmt <- function(x, d = 2) formatC(x, format = "f", digits = d)
md <- character()

# Missing cells: complete and 20 % missing alternately, three times; medians.
rows <- list()
for (n in c(400L, 2000L)) {
  reps <- if (n <= 400L) 3L else 2L
  r <- lapply(seq_len(reps), function(i) list(full = run("missing", n, 0), holes = run("missing", n, 0.2)))
  tf <- median(vapply(r, function(x) num(x$full$time), 0))
  th <- median(vapply(r, function(x) num(x$holes$time), 0))
  pf <- max(vapply(r, function(x) x$full$peakMB, 0)); ph <- max(vapply(r, function(x) x$holes$peakMB, 0))
  ratios <- vapply(r, function(x) num(x$holes$time) / num(x$full$time), 0)
  rows[[length(rows) + 1]] <- data.frame(N = n, complete = tf, missing = th, ratio = median(ratios),
                                         peakComplete = pf, peakMissing = ph,
                                         extraBytesPerCell = (ph - pf) * 2^20 / n^2,
                                         ariComplete = num(r[[1]]$full$ari), ariMissing = num(r[[1]]$holes$ari))
}
d <- do.call(rbind, rows)
md <- c(md, "### na.rm = TRUE, 20 % of the cells missing, against the complete fit (default call)", "",
        "| N | complete (s) | 20 % missing (s) | ratio | peak complete (MB) | peak missing (MB) | extra bytes per cell | ARI complete | ARI missing |",
        "|---|---|---|---|---|---|---|---|---|",
        sprintf("| %d | %s | %s | %s | %s | %s | %s | %s | %s |", d$N, fmt(d$complete), fmt(d$missing), fmt(d$ratio),
                fmt(d$peakComplete, 0), fmt(d$peakMissing, 0), fmt(d$extraBytesPerCell, 1),
                fmt(d$ariComplete, 3), fmt(d$ariMissing, 3)), "")

# The sparse engine with and without moves, alternately, three times.
file <- graph(1e5, 1e6, "g100k")
r <- lapply(1:3, function(i) list(swept = run("sparse", file, "FALSE"), moved = run("sparse", file, "TRUE")))
ts <- vapply(r, function(x) num(x$swept$time), 0); tm <- vapply(r, function(x) num(x$moved$time), 0)
md <- c(md, "### Sparse engine, N = 100,000, 1,000,000 ties, k = 10: the default call with and without exact moves (medians of 3, alternating)", "",
        "| refine | time (s) | ratio | ARI | criterion | peak (MB) |", "|---|---|---|---|---|---|",
        sprintf("| FALSE | %s | 1.00 | %s | %s | %s |", fmt(median(ts)), r[[1]]$swept$ari, r[[1]]$swept$criterion,
                fmt(max(vapply(r, function(x) x$swept$peakMB, 0)), 0)),
        sprintf("| TRUE | %s | %s | %s | %s | %s |", fmt(median(tm)), fmt(median(tm / ts)), r[[1]]$moved$ari,
                r[[1]]$moved$criterion, fmt(max(vapply(r, function(x) x$moved$peakMB, 0)), 0)), "")

# evaluatePartition() against one sweep.
sizes <- list(c(1e5, 1e6, "g100k"))
if (large) sizes <- c(sizes, list(c(1e6, 1e7, "g1m")))
ev <- lapply(sizes, function(s) {
  e <- run("evaluate", graph(num(s[1]), num(s[2]), s[3]))
  data.frame(units = num(s[1]), ties = num(e$ties), engine = e$engine, sweep = num(e$perSweep),
             evaluate = num(e$evaluate), ratio = num(e$ratio), peakMB = e$peakMB)
})
e <- do.call(rbind, ev)
md <- c(md, "### evaluatePartition() from the ties against one sweep (k = 10)", "",
        "| units | ties | engine | one sweep (s) | evaluatePartition (s) | ratio | peak (MB) |", "|---|---|---|---|---|---|---|",
        sprintf("| %.0f | %.0f | %s | %s | %s | %s | %s |", e$units, e$ties, e$engine, fmt(e$sweep, 3), fmt(e$evaluate, 3),
                fmt(e$ratio), fmt(e$peakMB, 0)), "")
writeLines(md, file.path(out, "engines.md"))
cat(md, sep = "\n")
