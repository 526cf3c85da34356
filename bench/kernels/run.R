# Benchmark driver: builds the workloads, runs both builds (fast and
# straightforward checked) on the same saved inputs, compares every result
# with identical() and writes the table (CSV), a log-log plot and a log.
# Run from bench/kernels/ through `make` (in bench/); needs the builds
# ../out/lib-fast and ../out/lib-checked (bench/out/) and out/kernels.so
# (reference measurements on VellorinCore's kernel headers).
# `Rscript run.R --reuse` only rebuilds the table from the saved results of
# the last run.
out <- "out"
libs <- file.path("..", "out")
dir.create(file.path(out, "inputs"), showWarnings = FALSE, recursive = TRUE)
dyn.load(file.path(out, paste0("kernels", .Platform$dynlib.ext)))

# Planted partition: groups of equal size (shuffled), block values uniform
# per block and relation, Gaussian noise, weights uniform on [0.5, 1.5].
# The start moves a third of the units to a random group of their mode.
planted <- function(N, R, K, modes, seed) {
  set.seed(seed)
  nU <- rep(N %/% modes, modes)
  truth <- unlist(lapply(seq_len(modes), function(m)
    (m - 1) * K + sample(rep(0:(K - 1), length.out = nU[m]))))
  M <- array(0, c(N, N, R))
  for (l in seq_len(R)) {
    P <- matrix(runif((modes * K)^2), modes * K)
    M[, , l] <- P[cbind(rep(truth + 1, N), rep(truth + 1, each = N))] +
      rnorm(N * N, sd = 0.5)
  }
  W <- array(runif(N * N * R, 0.5, 1.5), c(N, N, R))
  start <- truth
  for (i in sample(N, N %/% 3)) {
    m <- (i - 1) %/% nU[1]
    start[i] <- m * K + sample(0:(K - 1), 1)
  }
  list(M = M, W = W, nU = as.integer(nU), nC = rep(as.integer(K), modes),
       start = as.integer(start), diagonal = "same")
}

# Workloads: the two target networks (whole calls) and the scaling grid.
workload <- function(kind, N, R, K, modes = 1, full = FALSE, evaluate = FALSE) {
  name <- sprintf("%s N=%d R=%d K=%s", kind, N, R,
                  if (modes > 1) paste(rep(K, modes), collapse = "+") else K)
  list(name = name, kind = kind, N = N, R = R, K = K, modes = modes, full = full,
       evaluate = evaluate)
}
grid <- expand.grid(N = c(250, 500, 1000, 2000, 4000), R = c(1, 3), K = c(3, 10))
work <- c(list(workload("target", 2000, 3, 10, full = TRUE),
               workload("target", 2000, 3, 5, modes = 2, full = TRUE)),
          lapply(seq_len(nrow(grid)), function(k) with(grid[k, ],
            workload("scale", N, R, K, evaluate = N == 4000 && R == 3 && K == 10))))
names(work) <- vapply(work, `[[`, "", "name")

logFile <- file.path(out, "bench.log")
say <- function(...) {
  msg <- sprintf(...)
  cat(msg, "\n")
  cat(msg, "\n", file = logFile, append = TRUE)
}
cat("", file = logFile)
started <- Sys.time()
say("Vellorin benchmark, %s, nproc = %s", format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC"),
    system("nproc", intern = TRUE))

runWorker <- function(lib, build, files, tag) {
  res <- file.path(out, paste0("res-", tag, ".rds"))
  status <- system2("Rscript", c("worker.R", file.path(libs, lib), build, res, files))
  if (status != 0) stop("worker failed: ", build)
  readRDS(res)
}

reuse <- "--reuse" %in% commandArgs(TRUE)
files <- file.path(out, "inputs", sprintf("w%02d.rds", seq_along(work)))
if (reuse) {
  fast <- readRDS(file.path(out, "res-fast.rds"))
  checked <- readRDS(file.path(out, "res-checked.rds"))
  fixedOf <- lapply(readRDS(file.path(out, "res-pre.rds")), function(r) r$full$value$bestClu)
} else {
  # Inputs.  A first fast run makes a whole call on every workload; its best
  # partition is the start of the timed passes, which check that a sweep
  # leaves it unchanged.
  for (k in seq_along(work)) {
    w <- work[[k]]
    saveRDS(c(modifyList(w, list(full = TRUE, evaluate = FALSE)),
              planted(w$N, w$R, w$K, w$modes, seed = k)), files[k], compress = FALSE)
  }
  pre <- runWorker("lib-fast", "fast-prerun", files, "pre")
  fixedOf <- list()
  for (k in seq_along(work)) {
    d <- readRDS(files[k])
    d$full <- work[[k]]$full
    d$evaluate <- work[[k]]$evaluate
    d$fixed <- fixedOf[[d$name]] <- pre[[d$name]]$full$value$bestClu
    saveRDS(d, files[k], compress = FALSE)
  }
  fast <- runWorker("lib-fast", "fast", files, "fast")
  checked <- runWorker("lib-checked", "checked", files, "checked")

}

# Identical results on every call of every workload, or a loud failure.
bad <- character()
for (w in work) {
  a <- fast[[w$name]]
  b <- checked[[w$name]]
  if (is.null(b$fixed)) bad <- c(bad, paste(w$name, "(no checked two-sweep call)"))
  for (part in c("full", "fixed", "single", "means", "crit")) {
    if (is.null(a[[part]]) && is.null(b[[part]])) next
    # The checked build leaves out the one-sweep call of its slowest workloads.
    if (part == "single" && is.null(b[[part]])) next
    if (!identical(a[[part]]$value, b[[part]]$value)) bad <- c(bad, paste(w$name, part))
  }
  if (!identical(a$fixed$value$bestClu, fixedOf[[w$name]]) ||
      !identical(a$single$value$bestClu, integer(0)))
    bad <- c(bad, paste(w$name, "(the timed passes did not start from a fixed point)"))
}
if (length(bad)) {
  say("FAILED: fast and checked results differ: %s", paste(bad, collapse = "; "))
  quit(status = 1)
}
say("identical(): fast and checked results agree on every call of all %d workloads", length(work))

rows <- list()
for (w in work) {
  a <- fast[[w$name]]
  b <- checked[[w$name]]
  N <- w$N
  R <- w$R
  sizeMW <- 2 * 8 * N * N * R
  terms <- 2 * N * (N - 1) * R * w$K     # candidate terms of one sweep
  # Time per pass: the two-sweep call / 2, which also charges the call's
  # once-per-call work (row copies, first block means) to its passes; and
  # the exact pass, two-sweep minus one-sweep call, which is noisier.
  pass <- a$fixed$time / 2
  checkedPass <- b$fixed$time / 2
  exact <- a$fixed$time - a$single$time
  overhead <- a$single$time - exact
  extra <- max(a$fullExtra, a$fixedExtra, na.rm = TRUE)
  rows[[w$name]] <- data.frame(
    workload = w$name, kind = w$kind, N = N, R = R, K = w$K * w$modes,
    call_s = if (w$full) a$full$time else NA,
    checked_call_s = if (w$full) b$full$time else NA,
    pass_s = pass, checked_pass_s = checkedPass, exact_pass_s = exact,
    checked_exact_pass_s = if (is.null(b$single)) NA else b$fixed$time - b$single$time,
    passes = if (w$full) (a$full$time - overhead) / exact else NA,
    speedup_call = if (w$full) b$full$time / a$full$time else NA,
    speedup_pass = checkedPass / pass,
    rate_terms_per_s = terms / pass,
    exact_rate_terms_per_s = terms / exact,
    kernel_rate_terms_per_s = .Call("inCacheRate", as.integer(N), as.integer(R),
                                    as.integer(w$K), 0.3, FALSE),
    peak_extra_MB = extra / 2^20, peak_extra_vs_MW = extra / sizeMW)
}
tab <- do.call(rbind, rows)

# At N = 4000: one streaming pass over M, and over M and weights; the block
# means as the optimisation computes them (from row copies), against the
# first; one pass of the optimisation from the fixed point (sweep, block
# means, criterion, timed directly with the package's kernel set, and each
# part alone) against the second.
tab$passM_s <- tab$passMW_s <- tab$means_s <- NA_real_
tab$kernel_pass_s <- tab$kernel_sweep_s <- tab$kernel_means_s <- tab$kernel_criterion_s <- NA_real_
for (k in seq_along(work)) if (work[[k]]$N == 4000) {
  d <- readRDS(files[k])
  at <- tab$workload == work[[k]]$name
  tab$passM_s[at] <- .Call("passTime", d$M, NULL, 5L)
  tab$passMW_s[at] <- .Call("passTime", d$M, d$W, 5L)
  tab$means_s[at] <- .Call("blockMeansTime", d$M, d$fixed, d$nU, 5L)
  parts <- .Call("passParts", d$M, d$W, d$fixed, d$nU, d$nC, 3L)
  tab$kernel_pass_s[at] <- parts[["pass"]]
  tab$kernel_sweep_s[at] <- parts[["sweep"]]
  tab$kernel_means_s[at] <- parts[["means"]]
  tab$kernel_criterion_s[at] <- parts[["criterion"]]
  rm(d)
  gc()
}
tab$means_vs_M <- tab$means_s / tab$passM_s
tab$pass_vs_MW <- tab$kernel_pass_s / tab$passMW_s
tab$kernel_ratio <- tab$kernel_rate_terms_per_s / tab$rate_terms_per_s
tab$exact_kernel_ratio <- tab$kernel_rate_terms_per_s / tab$exact_rate_terms_per_s
write.csv(tab, file.path(out, "bench.csv"), row.names = FALSE)

for (w in work) if (w$evaluate) {
  a <- fast[[w$name]]
  b <- checked[[w$name]]
  d <- readRDS(files[match(w$name, names(work))])
  onePass <- .Call("passTime", d$M, d$W, 5L)
  rm(d)
  say(paste("N=%d R=%d: one pass over M and weights %.4f s; meanByBlocks %.4f s = %.2f passes",
            "(checked %.3f s); critFunction %.4f s = %.2f passes (checked %.3f s);",
            "peak extra memory %.1f MB and %.1f MB"),
      w$N, w$R, onePass, a$means$time, a$means$time / onePass, b$means$time,
      a$crit$time, a$crit$time / onePass, b$crit$time, a$meansExtra / 2^20, a$critExtra / 2^20)
}

# Fitted exponent of N for each (R, K) series of the scaling grid.
sc <- tab[tab$kind == "scale", ]
for (R in c(1, 3)) for (K in c(3, 10)) {
  s <- sc[sc$R == R & sc$K == K, ]
  b <- coef(lm(log(pass_s) ~ log(N), data = s))[[2]]
  bc <- coef(lm(log(checked_pass_s) ~ log(N), data = s))[[2]]
  say("R=%d K=%2d: time per pass ~ N^%.2f (checked build N^%.2f)", R, K, b, bc)
}

png(file.path(out, "time-per-pass.png"), width = 800, height = 600)
cols <- c("black", "red", "blue", "darkgreen")
plot(NULL, log = "xy", xlim = range(sc$N), ylim = range(c(sc$pass_s, sc$checked_pass_s)),
     xlab = "N (units)", ylab = "time per pass (s)",
     main = "Vellorin: time per pass (fast solid, straightforward checked dashed)")
k <- 0
for (R in c(1, 3)) for (K in c(3, 10)) {
  k <- k + 1
  s <- sc[sc$R == R & sc$K == K, ]
  lines(s$N, s$pass_s, col = cols[k], type = "b", pch = 19)
  lines(s$N, s$checked_pass_s, col = cols[k], type = "b", lty = 2)
}
lines(sc$N, 0.9 * min(sc$pass_s) * (sc$N / min(sc$N))^2, col = "grey", lty = 3)
legend("topleft", legend = c("R=1 K=3", "R=1 K=10", "R=3 K=3", "R=3 K=10", "slope 2"),
       col = c(cols, "grey"), lty = c(1, 1, 1, 1, 3), pch = c(19, 19, 19, 19, NA))
dev.off()

fmt <- tab[, c("workload", "call_s", "checked_call_s", "pass_s", "checked_pass_s", "exact_pass_s",
               "passes", "speedup_call", "speedup_pass", "rate_terms_per_s", "kernel_rate_terms_per_s",
               "kernel_ratio", "exact_kernel_ratio", "means_vs_M", "pass_vs_MW", "peak_extra_MB",
               "peak_extra_vs_MW")]
num <- vapply(fmt, is.numeric, TRUE)
fmt[num] <- lapply(fmt[num], function(x) signif(x, 3))
print(fmt, row.names = FALSE)
capture.output(print(fmt, row.names = FALSE), file = logFile, append = TRUE)
say("run time %.1f min; wrote %s, %s and %s",
    as.numeric(difftime(Sys.time(), started, units = "mins")),
    file.path(out, "bench.csv"), file.path(out, "time-per-pass.png"), logFile)
