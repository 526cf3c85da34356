# A user interrupt (SIGINT, as Ctrl-C sends) during a long fit reaches the
# caller's handler inside the call, and the session goes on to fit again.

# Runs R code in a child Rscript with this session's library path; returns
# the processx process, with its output on a pipe.
childR <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  processx::process$new(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                        stdout = "|", stderr = "2>&1", cleanup = TRUE,
                        env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)))
}

# Reads the child's output until a line matching `pattern` or `timeout`
# seconds; returns all lines read and whether the pattern came.
readUntil <- function(p, pattern, timeout, lines = character(0)) {
  end <- Sys.time() + timeout
  while (Sys.time() < end) {
    p$poll_io(100)
    lines <- c(lines, p$read_output_lines())
    if (any(grepl(pattern, lines))) return(list(lines = lines, found = TRUE))
    if (!p$is_alive()) { lines <- c(lines, p$read_all_output_lines()); break }
  }
  list(lines = lines, found = any(grepl(pattern, lines)))
}

# The child fits `net` (R code) with `nstart` starts and is sent SIGINT 1.5 s
# into the fit; between starts (many short starts) or within the one long
# start of a call.
interruptCases <- list(
  list(what = "many starts", net = "plantedPartition(k = 5, sizes = 400, noise = 1)$network", nstart = 10000),
  list(what = "one long start", net = "plantedPartition(k = 5, sizes = 800, noise = 1)$network", nstart = 1,
       start = "random"))

test_that("SIGINT during a long fit is caught by the caller's handler, and the next fit works", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  for (cs in interruptCases) {
    p <- childR(c(
      "library(Vellorin)",
      paste("set.seed(1); net <-", cs$net),
      "baker <- vellorinNetwork('baker')",
      "ref <- fitBlockmodel(baker, k = 2, nstart = 5, seed = 1, progress = FALSE)",
      "cat('ready\\n')",
      # A random start: the default one is found in about 1.5 s now.
      sprintf("out <- tryCatch({ fitBlockmodel(net, k = 5, nstart = %d, seed = 1, progress = FALSE, start = '%s'); 'finished' },",
              cs$nstart, cs$start %||% "mixed"),
      "                interrupt = function(i) 'caught')",
      "cat(out, '\\n')",
      "again <- fitBlockmodel(baker, k = 2, nstart = 5, seed = 1, progress = FALSE)",
      "cat('second fit', identical(again$partition, ref$partition) && identical(again$criterion, ref$criterion), '\\n')",
      "Sys.sleep(1)",
      "cat('still running\\n')"))
    ready <- readUntil(p, "^ready", 120)
    expect_true(ready$found, info = paste(cs$what, paste(ready$lines, collapse = "\n")))
    Sys.sleep(1.5)
    p$interrupt()
    sent <- Sys.time()
    caught <- readUntil(p, "^(caught|finished)", 10, ready$lines)
    info <- paste(cs$what, paste(caught$lines, collapse = "\n"))
    expect_true(any(grepl("^caught", caught$lines)), info = info)
    expect_lt(as.numeric(difftime(Sys.time(), sent, units = "secs")), 10)
    # Nothing goes off after the call: the child fits again and carries on.
    rest <- readUntil(p, "^still running", 60, caught$lines)
    info <- paste(cs$what, paste(rest$lines, collapse = "\n"))
    expect_true(any(grepl("^second fit TRUE", rest$lines)), info = info)
    expect_true(rest$found, info = info)
    p$wait(10000)
    expect_identical(p$get_exit_status(), 0L, info = cs$what)
    p$kill()
  }
})
