# Benchmark driver: builds the workloads, runs both builds (fast and
# straightforward checked) on them, compares every result with identical()
# and writes the table (CSV), a log-log plot and a log.
# Run from bench/ through `make`; needs out/lib-fast, out/lib-checked and
# out/kernels.so.
out <- "out"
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

# Workloads: the two target networks (whole calls) and the scaling grid
# (two-pass calls from a fixed point of the sweep).
grid <- expand.grid(N = c(250, 500, 1000, 2000, 4000), R = c(1, 3), K = c(3, 10))
work <- c(list(list(name = "target 1 mode N=2000 R=3 K=10", N = 2000, R = 3, K = 10, modes = 1, full = TRUE),
               list(name = "target 2 modes N=2000 R=3 K=5+5", N = 2000, R = 3, K = 5, modes = 2, full = TRUE)),
          lapply(seq_len(nrow(grid)), function(k) with(grid[k, ], list(
            name = sprintf("scale N=%d R=%d K=%d", N, R, K), N = N, R = R, K = K, modes = 1,
            full = FALSE, evaluate = N == 4000 && R == 3 && K == 10))))

logFile <- file.path(out, "bench.log")
say <- function(...) { msg <- sprintf(...); cat(msg, "\n"); cat(msg, "\n", file = logFile, append = TRUE) }
cat("", file = logFile)
say("Vellorin benchmark, %s, %s cores", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
    system("nproc", intern = TRUE))

runWorker <- function(lib, build, files, tag) {
  res <- file.path(out, paste0("res-", tag, ".rds"))
  status <- system2("Rscript", c("worker.R", file.path(out, lib), build, res, files))
  if (status != 0) stop("worker failed: ", build)
  readRDS(res)
}

# Inputs.  A first fast run makes a whole call on every workload; its best
# partition is the start of the two-pass calls, which check that a sweep
# leaves it unchanged (so those calls make exactly two sweeps).
files <- character()
for (k in seq_along(work)) {
  w <- work[[k]]
  files[k] <- file.path(out, "inputs", sprintf("w%02d.rds", k))
  saveRDS(c(modifyList(w, list(full = TRUE, evaluate = FALSE)),
            planted(w$N, w$R, w$K, w$modes, seed = k)), files[k], compress = FALSE)
}
pre <- runWorker("lib-fast", "fast-prerun", files, "pre")
fixedOf <- list()
for (k in seq_along(work)) {
  d <- readRDS(files[k])
  d$full <- work[[k]]$full
  d$evaluate <- isTRUE(work[[k]]$evaluate)
  d$fixed <- fixedOf[[d$name]] <- pre[[d$name]]$full$value$bestClu
  saveRDS(d, files[k], compress = FALSE)
}
fast <- runWorker("lib-fast", "fast", files, "fast")
checked <- runWorker("lib-checked", "checked", files, "checked")

# Identical results on every call of every workload, or a loud failure.
bad <- character()
for (w in work) {
  a <- fast[[w$name]]; b <- checked[[w$name]]
  for (part in c("full", "fixed", "means", "crit")) {
    if (is.null(a[[part]]) && is.null(b[[part]])) next
    if (!identical(a[[part]]$value, b[[part]]$value)) bad <- c(bad, paste(w$name, part))
  }
  if (!identical(a$fixed$value$bestClu, fixedOf[[w$name]]))
    bad <- c(bad, paste(w$name, "(start of the two-pass call is not a fixed point)"))
}
if (length(bad)) {
  say("FAILED: fast and checked results differ: %s", paste(bad, collapse = "; "))
  quit(status = 1)
}
say("identical(): fast and checked results agree on all %d workloads", length(work))

# In-cache reference rate per (R, K) and one pass over M and weights.
rate <- list()
for (R in c(1, 3)) for (K in c(3, 5, 10)) rate[[paste(R, K)]] <- .Call("inCacheRate", 64L, as.integer(R), as.integer(K), 0.5)

rows <- list()
for (w in work) {
  a <- fast[[w$name]]; b <- checked[[w$name]]
  N <- w$N; R <- w$R; Km <- w$K
  sizeMW <- 2 * 8 * N * N * R
  terms <- 2 * N * (N - 1) * R * Km           # candidate terms of one sweep
  perPass <- a$fixed$time / 2
  row <- data.frame(workload = w$name, N = N, R = R, K = Km * w$modes,
                    call_s = if (isTRUE(w$full)) a$full$time else NA,
                    checked_call_s = if (isTRUE(w$full)) b$full$time else NA,
                    pass_s = perPass, checked_pass_s = b$fixed$time / 2,
                    passes_est = if (isTRUE(w$full)) round(a$full$time / perPass, 1) else 2,
                    speedup_call = if (isTRUE(w$full)) b$full$time / a$full$time else NA,
                    speedup_pass = b$fixed$time / a$fixed$time,
                    rate_terms_per_s = terms / perPass,
                    incache_ratio = rate[[paste(R, Km)]] / (terms / perPass),
                    peak_extra_MB = max(a$fixed$extra, if (isTRUE(w$full)) a$full$extra else 0) / 2^20,
                    peak_extra_vs_MW = max(a$fixed$extra, if (isTRUE(w$full)) a$full$extra else 0) / sizeMW)
  if (isTRUE(w$evaluate)) {
    d <- readRDS(files[match(w$name, vapply(work, `[[`, "", "name"))])
    pass <- .Call("passTime", d$M, d$W, 3L)
    rm(d)
    say("N=%d: one pass over M and weights %.4f s; meanByBlocks %.4f s (%.2fx, checked %.3f s); critFunction %.4f s (%.2fx, checked %.3f s); peak extra %.1f / %.1f MB",
        N, pass, a$means$time, a$means$time / pass, b$means$time, a$crit$time, a$crit$time / pass,
        b$crit$time, a$means$extra / 2^20, a$crit$extra / 2^20)
  }
  rows[[length(rows) + 1]] <- row
}
tab <- do.call(rbind, rows)
write.csv(tab, file.path(out, "bench.csv"), row.names = FALSE)

# Fitted exponent of N for each (R, K) series of the scaling grid.
sc <- tab[grepl("^scale", tab$workload), ]
for (R in c(1, 3)) for (K in c(3, 10)) {
  s <- sc[sc$R == R & sc$K == K, ]
  b <- coef(lm(log(pass_s) ~ log(N), data = s))[2]
  bb <- coef(lm(log(pass_s) ~ log(N), data = s[s$N >= 1000, ]))[2]
  say("R=%d K=%2d: time per pass ~ N^%.2f (all sizes), N^%.2f (N >= 1000)", R, K, b, bb)
}

png(file.path(out, "time-per-pass.png"), width = 800, height = 600)
cols <- c("black", "red", "blue", "darkgreen"); k <- 0
plot(NULL, log = "xy", xlim = range(sc$N), ylim = range(c(sc$pass_s, sc$checked_pass_s)),
     xlab = "N (units)", ylab = "time per pass (s)", main = "Vellorin: time per pass (fast solid, checked dashed)")
for (R in c(1, 3)) for (K in c(3, 10)) {
  k <- k + 1; s <- sc[sc$R == R & sc$K == K, ]
  lines(s$N, s$pass_s, col = cols[k], type = "b", pch = 19)
  lines(s$N, s$checked_pass_s, col = cols[k], type = "b", lty = 2)
}
legend("topleft", legend = c("R=1 K=3", "R=1 K=10", "R=3 K=3", "R=3 K=10"), col = cols, lty = 1, pch = 19)
dev.off()

fmt <- tab
num <- vapply(fmt, is.numeric, TRUE)
fmt[num] <- lapply(fmt[num], function(x) signif(x, 3))
print(fmt[, c("workload", "call_s", "pass_s", "passes_est", "speedup_call", "speedup_pass",
              "rate_terms_per_s", "incache_ratio", "peak_extra_MB", "peak_extra_vs_MW")], row.names = FALSE)
capture.output(print(fmt, row.names = FALSE), file = logFile, append = TRUE)
say("wrote %s, %s and %s", file.path(out, "bench.csv"), file.path(out, "time-per-pass.png"), logFile)
