# Benchmark of the sparse engine: against igraph's Leiden on the same planted
# graphs, time per sweep against ties, and side by side with the dense
# engine.  Each measurement runs in its own R process (sparse-worker.R)
# under /usr/bin/time, whose peak resident memory is the whole process's.
#   Rscript sparse.R            # all but the N = 1,000,000 run
#   Rscript sparse.R large      # the N = 1,000,000 run alone (about 6 GB peak at most)
# Writes out/sparse-*.csv and out/sparse.md (the tables of README.md).
args <- commandArgs(TRUE)
large <- "large" %in% args
out <- "out"
dir.create(out, showWarnings = FALSE)
lib <- Sys.getenv("R_LIBS")

# Runs one task; returns its key=value line as a named list plus the peak.
run <- function(...) {
  timeFile <- tempfile()
  line <- system2("/usr/bin/time", c("-f", "%M", "-o", timeFile, "Rscript", "sparse-worker.R", ...),
                  stdout = TRUE, env = if (nzchar(lib)) paste0("R_LIBS=", lib))
  line <- grep("=", line, value = TRUE)
  kv <- strsplit(strsplit(trimws(line[length(line)]), " ")[[1]], "=")
  res <- stats::setNames(lapply(kv, `[`, 2), vapply(kv, `[`, "", 1))
  res$peakGB <- as.numeric(readLines(timeFile)) / 2^20
  cat(paste(c(...), collapse = " "), ":", paste(names(res), unlist(res), sep = "=", collapse = " "), "\n")
  res
}
num <- function(x) as.numeric(x)
graph <- function(n, ties, name) {
  file <- file.path(out, paste0(name, ".rds"))
  if (!file.exists(file)) run("generate", n, ties, file)
  file
}

# Leiden against the default call and one start, alternating, median of `reps`.
versusLeiden <- function(n, ties, name, reps) {
  file <- graph(n, ties, name)
  rows <- list()
  for (r in seq_len(reps)) {
    rows[[length(rows) + 1]] <- c(method = "leiden", run("leiden", file))
    rows[[length(rows) + 1]] <- c(method = "default call", run("vellorin", file, 0))
    rows[[length(rows) + 1]] <- c(method = "one start", run("vellorin", file, 1))
  }
  d <- do.call(rbind, lapply(rows, function(x) data.frame(method = x$method, time = num(x$time),
                                                           ari = num(x$ari), peakGB = x$peakGB)))
  d$n <- n; d$ties <- ties
  d
}

md <- character()
if (!large) {
  v <- versusLeiden(1e5, 1e6, "g100k", 3)
  utils::write.csv(v, file.path(out, "sparse-leiden-100k.csv"), row.names = FALSE)
  agg <- stats::aggregate(cbind(time, ari, peakGB) ~ method, v, stats::median)
  leiden <- agg$time[agg$method == "leiden"]
  md <- c(md, "### N = 100,000, 1,000,000 ties, k = 10 (medians of 3 runs each, alternating)", "",
          "| method | time (s) | ratio to leiden | ARI | peak memory (GB) |", "|---|---|---|---|---|",
          sprintf("| %s | %.2f | %.2f | %.4f | %.2f |", agg$method, agg$time, agg$time / leiden,
                  agg$ari, agg$peakGB), "")

  sizes <- c(25e3, 5e4, 1e5, 2e5, 4e5, 8e5)
  sw <- do.call(rbind, lapply(sizes, function(n) {
    r <- run("sweeps", graph(n, 10 * n, paste0("s", n)))
    data.frame(n = n, ties = num(r$ties), perSweep = num(r$perSweep))
  }))
  utils::write.csv(sw, file.path(out, "sparse-sweeps.csv"), row.names = FALSE)
  fitExp <- stats::coef(stats::lm(log(perSweep) ~ log(ties), sw))[2]
  md <- c(md, "### Time per sweep against ties (k = 10, 10 ties per unit, best of 3)", "",
          "| units | ties | time per sweep (ms) | ns per tie |", "|---|---|---|---|",
          sprintf("| %d | %d | %.1f | %.1f |", as.integer(sw$n), as.integer(sw$ties), 1e3 * sw$perSweep,
                  1e9 * sw$perSweep / sw$ties), "",
          sprintf("Fitted exponent of time per sweep in ties: %.3f.", fitExp), "")

  dense <- do.call(rbind, lapply(list(c(2000, 0.01), c(2000, 0.1), c(8000, 0.01), c(8000, 0.1)), function(p) {
    r <- run("dense", graph(p[1], p[1]^2 * p[2], sprintf("d%d-%g", p[1], p[2])))
    data.frame(n = p[1], density = p[2], ties = num(r$ties), sweeps = num(r$sweeps),
               sparseMs = 1e3 * num(r$sparsePerSweep), denseMs = 1e3 * num(r$densePerSweep),
               sparseCriterion = num(r$sparseCriterion), denseCriterion = num(r$denseCriterion),
               relDiff = num(r$relDiff), sparseToExact = num(r$exactRelDiffSparse),
               denseToExact = num(r$exactRelDiffDense), sparseAri = num(r$sparseAri),
               denseAri = num(r$denseAri), samePartition = r$samePartition, peakGB = r$peakGB)
  }))
  utils::write.csv(dense, file.path(out, "sparse-dense.csv"), row.names = FALSE)
  md <- c(md, "### Side by side with the dense engine (k = 10, same projection start)", "",
          paste("| units | density | ties | sweeps | sparse ms/sweep | dense ms/sweep | speed-up |",
                "criterion (sparse) | relative difference | sparse to exact | dense to exact |",
                "ARI sparse | ARI dense | same partition |"),
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
          sprintf("| %d | %g | %d | %d | %.2f | %.1f | %.0f | %.10g | %.1e | %.1e | %.1e | %.4f | %.4f | %s |",
                  as.integer(dense$n), dense$density, as.integer(dense$ties), as.integer(dense$sweeps),
                  dense$sparseMs, dense$denseMs, dense$denseMs / dense$sparseMs, dense$sparseCriterion,
                  dense$relDiff, dense$sparseToExact, dense$denseToExact, dense$sparseAri,
                  dense$denseAri, dense$samePartition), "")
  writeLines(md, file.path(out, "sparse.md"))
} else {
  v <- versusLeiden(1e6, 1e7, "g1m", 1)
  utils::write.csv(v, file.path(out, "sparse-leiden-1m.csv"), row.names = FALSE)
  leiden <- v$time[v$method == "leiden"]
  md <- c("### N = 1,000,000, 10,000,000 ties, k = 10 (one run each)", "",
          "| method | time (s) | ratio to leiden | ARI | peak memory (GB) |", "|---|---|---|---|---|",
          sprintf("| %s | %.1f | %.2f | %.4f | %.2f |", v$method, v$time, v$time / leiden, v$ari, v$peakGB), "")
  writeLines(md, file.path(out, "sparse-large.md"))
}
cat(md, sep = "\n")
