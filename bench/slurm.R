# Restarts as Slurm jobs against the sequential call, side by side, on the
# one-node cluster of tools/slurm-local.sh (started with SLURM_LOCAL_CPUS=4).
# From the repository root, with the package installed in .rlib/:
#
#   SLURM_LOCAL_CPUS=4 bash tools/slurm-local.sh start
#   eval "$(bash tools/slurm-local.sh env)"
#   R_LIBS=$PWD/.rlib Rscript bench/slurm.R [repetitions]
#
# Planted partition, N = 2000, k = 5, nstart = 200, seed 1. Each repetition
# runs the sequential call and the Slurm call (workers = 4, ncpus = 1) one
# after the other; the fits must be identical. The peak resident size of each
# job's R process is sampled from /proc while it runs (every 0.1 s; the
# kernel keeps the peak, so the last sample is the job's peak up to then).
# Prints one table row per call and a summary, with the load of the machine.
library(Vellorin)
library(future)
reps <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 2L
stopifnot(nzchar(Sys.getenv("SLURM_CONF")))
cpus <- as.integer(system2("sinfo", c("-h", "-o", "%c"), stdout = TRUE))
Sys.setenv(R_LIBS = paste(normalizePath(.libPaths()), collapse = .Platform$path.sep))
dir <- tempfile("bench-slurm-")
dir.create(dir)
options(future.cache.path = dir)
on.exit(unlink(dir, recursive = TRUE))

N <- 2000; k <- 5; nstart <- 200; workers <- 4
set.seed(1)
M <- plantedPartition(k = k, sizes = N / k, noise = 1)$network
relations <- if (length(dim(M)) == 3L) dim(M)[3] else 1
ruleMB <- (32 * N^2 * relations) / 2^20 + 200

# Samples the peak resident size of the jobs' R processes in the background;
# returns a function that stops it and gives the peak of each process (MB).
samplePeaks <- function() {
  out <- tempfile(fileext = ".txt")
  script <- paste0(
    "while :; do for p in $(pgrep -x R); do ",
    "grep -q doJobCollection /proc/$p/cmdline 2>/dev/null || continue; ",
    "v=$(awk '/^VmHWM/ {print $2}' /proc/$p/status 2>/dev/null); ",
    "[ -n \"$v\" ] && echo \"$p $v\"; done; sleep 0.1; done >> ", out)
  p <- processx::process$new("bash", c("-c", script), cleanup = TRUE)
  function() {
    p$kill()
    lines <- if (file.exists(out)) readLines(out) else character(0)
    if (!length(lines)) return(numeric(0))
    tab <- read.table(text = lines, col.names = c("pid", "kB"))
    as.numeric(tapply(tab$kB, tab$pid, max)) / 1024
  }
}

load1 <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])

tmpl <- system.file("batchtools", "slurm.tmpl", package = "Vellorin")
rows <- list()
for (r in seq_len(reps)) {
  plan(sequential)
  l0 <- load1()
  tSeq <- system.time(ref <- fitBlockmodel(M, k = k, nstart = nstart, seed = 1, parallel = FALSE,
                                           progress = FALSE))[["elapsed"]]
  plan(future.batchtools::batchtools_slurm, template = tmpl, workers = workers,
       resources = list(walltime = 3600, memory = ceiling(ruleMB), ncpus = 1))
  l1 <- load1()
  stopPeaks <- samplePeaks()
  tSlurm <- system.time(fit <- fitBlockmodel(M, k = k, nstart = nstart, seed = 1,
                                             progress = FALSE))[["elapsed"]]
  peaks <- stopPeaks()
  # The longest job's time in its starts (the batches are consecutive runs of
  # starts): the rest of the call's time is the cost of the jobs.
  batch <- ((seq_len(nstart) - 1L) * workers) %/% nstart
  inStarts <- max(tapply(fit$timing$starts, batch, sum))
  fit$call <- ref$call <- NULL; fit$timing <- ref$timing <- NULL
  if (!identical(fit, ref)) stop("FAILED: the Slurm fit differs from the sequential one")
  rows[[r]] <- data.frame(rep = r, load_before_seq = l0, seq_s = tSeq, load_before_slurm = l1,
                          slurm_s = tSlurm, ratio = tSlurm / tSeq, longest_job_starts_s = inStarts,
                          jobs = length(peaks),
                          peak_job_MB = if (length(peaks)) max(peaks) else NA,
                          rule_MB = ruleMB)
  print(rows[[r]], row.names = FALSE, digits = 3)
}
plan(sequential)
tab <- do.call(rbind, rows)
tab$peak_vs_rule <- tab$peak_job_MB / tab$rule_MB
cat(sprintf("\nnode CPUs %d, machine cores %d; N = %d, k = %d, nstart = %d, workers = %d, ncpus = 1\n",
            cpus, parallel::detectCores(), N, k, nstart, workers))
print(tab, row.names = FALSE, digits = 3)
cat(sprintf("median ratio Slurm / sequential: %.2f (target <= 0.4); peak per job / rule: %.2f (target <= 1.5)\n",
            stats::median(tab$ratio), max(tab$peak_vs_rule)))
