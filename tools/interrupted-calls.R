# Native calls interrupted part way, for tools/valgrind.sh: each long call is
# sent SIGINT by a shell started just before it; the interrupt must reach the
# handler, and memcheck then reports anything the unwinding leaked.  Ends
# with one uninterrupted call, which must give the result of the first.
library(Vellorin)
set.seed(1)
delay <- as.numeric(Sys.getenv("INTERRUPT_DELAY", "2"))
N <- 800L
M <- array(rnorm(N * N * 2), c(N, N, 2))
W <- M * 0 + 1
Wspare <- array(1, c(N, N, 3))   # weights with a spare relation: the checked kernels
clu <- rep(0:19, length.out = N)
small <- M[1:30, 1:30, , drop = FALSE]
before <- tarvex(small, rep(0:2, 10), small * 0 + 1, 30L, 3L)
for (kind in c("fast", "checked")) {
  weights <- if (kind == "fast") W else Wspare
  # In the background: system() ignores SIGINT until its shell returns.
  system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
  got <- tryCatch({ tarvex(M, clu, weights, N, 20L); "returned" },
                  interrupt = function(e) "interrupted")
  cat(kind, got, "\n")
  if (got != "interrupted") quit(status = 1)
}
stopifnot(identical(before, tarvex(small, rep(0:2, 10), small * 0 + 1, 30L, 3L)))
cat("interrupted calls: caught, and the next call works\n")
