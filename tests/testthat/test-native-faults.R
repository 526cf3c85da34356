# Faults inside a native call, each in a child R process: a user interrupt
# must reach the caller's handler as R's interrupt (the call returns no
# value and nothing goes off later), and an allocation failure must become
# an R error that says which routine ran out of memory.  Either way the
# session goes on and the next call works.

run_child <- function(lines) {
  script <- tempfile(fileext = ".R")
  writeLines(lines, script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  unlink(script)
  out
}

child_setup <- c(
  "library(Vellorin)",
  "set.seed(1)",
  "net <- function(N, R = 1) array(rnorm(N * N * R), c(N, N, R))",
  "small <- net(30)",
  "before <- tarvex(small, rep(0:2, 10), small * 0 + 1, 30L, 3L)"
)
# The call again after the fault, compared with the call before it.
child_after <- 'cat("after:", identical(before, tarvex(small, rep(0:2, 10), small * 0 + 1, 30L, 3L)), "\\n")'

test_that("an interrupt during the optimisation reaches the caller's handler", {
  skip_on_os("windows")
  # Long calls on the fast kernels (weights of M's shape) and on the checked
  # ones (weights with a spare relation send the call there), each sent
  # SIGINT by a shell the child starts in the background just before the
  # call (system() ignores SIGINT until its own shell has returned).
  out <- run_child(c(child_setup,
    "M <- net(2000); W <- array(1, c(2000, 2000, 1)); Wspare <- array(1, c(600, 600, 2))",
    "calls <- list(fast = function() tarvex(M, rep(0:29, length.out = 2000), W, 2000L, 30L),",
    "              checked = function() tarvex(M[1:600, 1:600, , drop = FALSE],",
    "                                          rep(0:9, length.out = 600), Wspare, 600L, 10L))",
    "for (kind in names(calls)) {",
    "  system(sprintf('(sleep 0.3; kill -INT %d) >/dev/null 2>&1 &', Sys.getpid()))",
    "  got <- tryCatch({ calls[[kind]](); 'returned' }, interrupt = function(e) 'interrupted')",
    "  cat(kind, got, '\\n')",
    "}",
    child_after))
  expect_true(any(out == "fast interrupted "), info = paste(out, collapse = "\n"))
  expect_true(any(out == "checked interrupted "), info = paste(out, collapse = "\n"))
  expect_true(any(out == "after: TRUE "), info = paste(out, collapse = "\n"))
})

test_that("an allocation failure names the routine that ran out of memory", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("prlimit") == "", "prlimit is not available")
  # AddressSanitizer ends the process on a failed allocation instead.
  skip_if(any(grepl("libasan", readLines("/proc/self/maps"))), "running under AddressSanitizer")
  # The child caps its own address space just above what it holds, so that
  # neither the fast kernels' row copies of M and W nor the block means of
  # one group per unit can be allocated.
  out <- run_child(c(child_setup,
    "M <- net(1000, 3); W <- M * 0 + 1",
    "size <- as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmSize:', readLines('/proc/self/status'), value = TRUE))) * 1024",
    "system(sprintf('prlimit --pid %d --as=%.0f:', Sys.getpid(), size + 8 * 2^20))",
    "msg <- tryCatch({ tarvex(M, 0:999, W, 1000L, 1000L); 'no error' }, error = conditionMessage)",
    "cat('message:', msg, '\\n')",
    "system(sprintf('prlimit --pid %d --as=unlimited:', Sys.getpid()))",
    child_after))
  expect_true(any(grepl("^message: tarvex: out of memory while optimising the partition", out)),
              info = paste(out, collapse = "\n"))
  expect_true(any(out == "after: TRUE "), info = paste(out, collapse = "\n"))
})
