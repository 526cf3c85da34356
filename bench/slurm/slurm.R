# Restarts as Slurm jobs against the sequential call, side by side, on the
# one-node cluster of tools/slurm-local.sh (started with SLURM_LOCAL_CPUS=4).
# From the repository root, with the package installed in .rlib/:
#
#   SLURM_LOCAL_CPUS=4 bash tools/slurm-local.sh start
#   eval "$(bash tools/slurm-local.sh env)"
#   R_LIBS=$PWD/.rlib Rscript bench/slurm/slurm.R [repetitions]
#
# Planted partition, N = 2000, k = 5, nstart = 200, seed 1. Each repetition
# runs the sequential call (one thread) and the Slurm calls (workers = 4,
# ncpus = 1; workers = 1, ncpus = 4 with the job's starts on 4 threads) one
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
    # Only this run's jobs: their job files are in its registry folder.
    "grep -q ", basename(dir), " /proc/$p/cmdline 2>/dev/null || continue; ",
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
# Slurm configurations: jobs x CPUs per job, the job's starts on that many
# threads.
# threads. batchtools sleeps `scheduler.latency` seconds (1 by default)
# after each submission, one job after the other; the plan can set it lower.
configs <- list(list(workers = 4L, ncpus = 1L, latency = 1), list(workers = 4L, ncpus = 1L, latency = 0.1),
                list(workers = 1L, ncpus = 4L, latency = 0.1))
rows <- list()
for (r in seq_len(reps)) {
  plan(sequential)
  l0 <- load1()
  tSeq <- system.time(ref <- fitBlockmodel(M, k = k, nstart = nstart, seed = 1, parallel = FALSE,
                                           threads = 1, progress = FALSE))[["elapsed"]]
  ref$call <- NULL; ref$timing <- NULL
  for (cf in configs) {
    # future warns that it does not know scheduler.latency; batchtools takes it.
    suppressWarnings(plan(future.batchtools::batchtools_slurm, template = tmpl, workers = cf$workers,
                          resources = list(walltime = 3600, memory = ceiling(ruleMB / cf$ncpus), ncpus = cf$ncpus),
                          scheduler.latency = cf$latency))
    l1 <- load1()
    stopPeaks <- samplePeaks()
    tSlurm <- system.time(fit <- fitBlockmodel(M, k = k, nstart = nstart, seed = 1, threads = cf$ncpus,
                                               progress = FALSE))[["elapsed"]]
    peaks <- stopPeaks()
    fit$call <- NULL; fit$timing <- NULL
    if (!identical(fit, ref)) stop("FAILED: the Slurm fit differs from the sequential one")
    row <- data.frame(rep = r, load_seq = l0, seq_s = tSeq, workers = cf$workers, ncpus = cf$ncpus,
                      latency = cf$latency,
                      load_slurm = l1, slurm_s = tSlurm, ratio = tSlurm / tSeq, jobs = length(peaks),
                      peak_job_MB = if (length(peaks)) max(peaks) else NA, rule_MB = ruleMB)
    rows[[length(rows) + 1L]] <- row
    print(row, row.names = FALSE, digits = 3)
  }
}
plan(sequential)
tab <- do.call(rbind, rows)
tab$peak_vs_rule <- tab$peak_job_MB / tab$rule_MB
cat(sprintf("\nnode CPUs %d, machine cores %d; N = %d, k = %d, nstart = %d; sequential on 1 thread\n",
            cpus, parallel::detectCores(), N, k, nstart))
print(tab, row.names = FALSE, digits = 3)
for (cf in configs) {
  sel <- tab$workers == cf$workers & tab$ncpus == cf$ncpus & tab$latency == cf$latency
  cat(sprintf("workers = %d, ncpus = %d, scheduler.latency = %g: median ratio Slurm / sequential %.2f (target <= 0.4); peak per job / rule %.2f (target <= 1.5)\n",
              cf$workers, cf$ncpus, cf$latency, stats::median(tab$ratio[sel]), max(tab$peak_vs_rule[sel])))
}
