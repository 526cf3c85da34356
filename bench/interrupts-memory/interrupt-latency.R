# Time from SIGINT to the caller's interrupt handler during fitBlockmodel().
#
#   R_LIBS=.rlib Rscript bench/interrupts-memory/interrupt-latency.R [N ...]
#
# For each N (default 2000, 4000, 8000) a child Rscript builds a planted
# network (5 groups, noise 1, one relation), then runs a long fit (nstart =
# 1000) inside tryCatch(interrupt = ). This script sends SIGINT at several
# delays (1 to 8 s) after the fit started and reads the time at which the child's
# handler ran; both clocks are this machine's. Sequential runs, and with
# "parallel" as an argument also a multisession plan of 2 workers (the
# waiting session is interrupted; the handler runs after the workers have
# been started anew). Prints a markdown table.
args <- commandArgs(TRUE)
parallelToo <- "parallel" %in% args
sizes <- as.integer(setdiff(args, "parallel"))
if (!length(sizes)) sizes <- c(2000L, 4000L, 8000L)
delays <- as.numeric(strsplit(Sys.getenv("DELAYS", "1 2.5 4 6 8"), " ")[[1]])

child <- function(N, parallel) {
  code <- c(
    "library(Vellorin)",
    sprintf("set.seed(1); M <- plantedPartition(k = 5, sizes = %d, noise = 1)$network", N %/% 5L),
    # future refuses to ship more than 500 MB to a worker by default.
    if (parallel) c("options(future.globals.maxSize = Inf)", "future::plan(future::multisession, workers = 2)"),
    "cat('ready', format(as.numeric(Sys.time()), digits = 15), '\\n')",
    "r <- tryCatch({ fitBlockmodel(M, k = 5, nstart = 1000, seed = 1, progress = FALSE); NA },",
    "              interrupt = function(i) as.numeric(Sys.time()))",
    "cat('handler', format(r, digits = 15), '\\n')",
    "future::plan(future::sequential)")
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  processx::process$new(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                        stdout = "|", stderr = "2>&1", cleanup = TRUE,
                        env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")))
}

waitFor <- function(p, word, timeout = 600) {
  end <- Sys.time() + timeout
  while (Sys.time() < end && p$is_alive()) {
    p$poll_io(50)
    for (l in p$read_output_lines()) {
      if (startsWith(l, word)) return(as.numeric(strsplit(l, " ")[[1]][2]))
      message("child: ", l)
    }
  }
  NA_real_
}

latency <- function(N, delay, parallel) {
  p <- child(N, parallel)
  on.exit(p$kill())
  ready <- waitFor(p, "ready")
  Sys.sleep(delay)
  sent <- as.numeric(Sys.time())
  p$interrupt()
  handled <- waitFor(p, "handler", 120)
  p$wait(60000) # the child shuts its workers down before it ends
  if (is.na(handled)) {
    message("no handler: exit status ", p$get_exit_status(), "; ",
            paste(p$read_all_output_lines(), collapse = " | "))
  }
  handled - sent
}

rows <- list()
for (parallel in c(FALSE, if (parallelToo) TRUE)) for (N in sizes) {

  lat <- vapply(delays, function(d) latency(N, d, parallel), 0)
  rows[[length(rows) + 1L]] <- data.frame(N = N, run = if (parallel) "multisession, 2 workers" else "sequential",
                                          delays = paste(delays, collapse = ", "),
                                          latencies = paste(sprintf("%.3f", lat), collapse = ", "),
                                          max = sprintf("%.3f", max(lat)))
  message("N = ", N, if (parallel) " parallel", ": ", paste(sprintf("%.3f", lat), collapse = " "))
}
tab <- do.call(rbind, rows)
cat("| N | run | SIGINT after (s) | SIGINT to handler (s) | max (s) |\n|---|---|---|---|---|\n")
cat(sprintf("| %d | %s | %s | %s | %s |\n", tab$N, tab$run, tab$delays, tab$latencies, tab$max), sep = "")
