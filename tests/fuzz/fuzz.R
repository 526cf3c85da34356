# Fuzz campaign over the three native routines and VellorinCore's exported
# routines (core-cases.R; the start and projection routines: cases-starts.R).
#
#   Rscript tests/fuzz/fuzz.R --calls 100000 --seed 1 --seconds 1200
#
# The driver runs the cases in batches, each in a child R process under a
# time limit, so that a crash or a hang is seen from outside and reported
# with the case that caused it; the campaign then goes on after that case.
# Options:
#   --calls N      number of calls in all (cases 0 .. N-1), default 100000
#   --seed S       campaign seed, default 1
#   --seconds T    stop launching batches after T seconds, default 1200
#   --batch B      calls per child process, default 2500
#   --timeout T    seconds a batch may take before it counts as hung, default 120
#   --lib DIR      library holding the package under test, default .rlib
#   --out DIR      where batch logs and the report go, default tests/fuzz/out
#   --replay S:K   rebuild case K of seed S, print it and run it in this process
# Exit status: 0 when every call returned a result of the right form or an
# R error and left its arguments unchanged, 1 otherwise.

argValue <- function(args, name, default) {
  i <- match(name, args)
  if (is.na(i) || i == length(args)) return(default)
  args[[i + 1L]]
}

scriptPath <- function() {
  all <- commandArgs(FALSE)
  f <- sub("^--file=", "", grep("^--file=", all, value = TRUE))
  if (length(f) == 0) f <- all[match("-f", all) + 1L]  # R -f FILE
  normalizePath(f[1])
}

args <- commandArgs(TRUE)
here <- dirname(scriptPath())
source(file.path(here, "cases.R"))
source(file.path(here, "core-cases.R"))
source(file.path(here, "cases-starts.R"))

lib <- argValue(args, "--lib", ".rlib")

escape <- function(x) gsub("\t", " ", gsub("\n", "\\\\n", x))

# --- child: run cases from..to, one result line per case ------------------
if ("--worker" %in% args) {
  seed <- as.numeric(argValue(args, "--seed", "1"))
  from <- as.integer(argValue(args, "--from", "0"))
  to <- as.integer(argValue(args, "--to", "0"))
  resultFile <- argValue(args, "--result", "")
  suppressPackageStartupMessages(library(Vellorin, lib.loc = lib))
  reference <- referenceCall()
  con <- file(resultFile, "w")
  file.create(paste0(resultFile, ".ready"))
  for (k in seq.int(from, to)) {
    case <- makeCase(seed, k)
    t0 <- proc.time()[["elapsed"]]
    r <- runCase(case)
    took <- proc.time()[["elapsed"]] - t0
    w <- if (length(r$warnings)) paste(unique(r$warnings), collapse = " | ") else ""
    writeLines(paste(k, case$routine, r$outcome, r$class, escape(r$message),
                     escape(w), as.integer(r$altrep), case$context,
                     paste(case$what, collapse = ","), sprintf("%.3f", took),
                     sep = "\t"), con)
    if (k %% 250L == 0L || k == to) {
      if (!identical(referenceCall(), reference)) {
        writeLines(paste(k, "reference", "reference-changed", "",
                         "the fixed reference call gave another result", "",
                         0L, "", "", "0", sep = "\t"), con)
      }
    }
    flush(con)
  }
  close(con)
  # Peak memory of this child, for the report.
  hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  writeLines(sub("[^0-9]*([0-9]+).*", "\\1", hwm), paste0(resultFile, ".peakkb"))
  quit(status = 0)
}

# --- replay of one case ---------------------------------------------------
replay <- argValue(args, "--replay", "")
if (nzchar(replay)) {
  parts <- as.numeric(strsplit(replay, ":", fixed = TRUE)[[1]])
  suppressPackageStartupMessages(library(Vellorin, lib.loc = lib))
  case <- makeCase(parts[1], parts[2])
  cat("routine:", case$routine, " context:", case$context,
      " mutated:", paste(case$what, collapse = ","), "\n")
  str(case$args)
  cat("dput of the arguments:\n")
  dput(case$args)
  r <- runCase(case)
  str(r)
  quit(status = if (r$outcome %in% c("ok", "error", "warning-exit")) 0 else 1)
}

# --- driver ---------------------------------------------------------------
calls <- as.integer(argValue(args, "--calls", "100000"))
seed <- as.numeric(argValue(args, "--seed", "1"))
seconds <- as.numeric(argValue(args, "--seconds", "1200"))
batch <- as.integer(argValue(args, "--batch", "2500"))
timeout <- as.numeric(argValue(args, "--timeout", "120"))
out <- argValue(args, "--out", "tests/fuzz/out")
dir.create(out, recursive = TRUE, showWarnings = FALSE)
unlink(list.files(out, "^batch-", full.names = TRUE))
lib <- normalizePath(lib)

columns <- c("index", "routine", "outcome", "class", "message", "warnings",
             "altrep", "context", "mutated", "seconds")
readResults <- function(f) {
  if (!file.exists(f) || file.size(f) == 0) return(NULL)
  x <- read.delim(f, header = FALSE, col.names = columns, quote = "",
                  colClasses = "character", na.strings = character(0),
                  comment.char = "")
  x$index <- as.integer(x$index)
  x$seconds <- as.numeric(x$seconds)
  x
}

started <- Sys.time()
elapsed <- function() as.numeric(difftime(Sys.time(), started, units = "secs"))
results <- list()
failures <- list()
nextCase <- 0L
b <- 0L
rscript <- file.path(R.home("bin"), "Rscript")
while (nextCase < calls && elapsed() < seconds) {
  b <- b + 1L
  last <- min(nextCase + batch, calls) - 1L
  resultFile <- file.path(out, sprintf("batch-%04d.tsv", b))
  errFile <- file.path(out, sprintf("batch-%04d.stderr", b))
  limit <- max(30, min(timeout, seconds - elapsed() + 60))
  status <- system2("timeout", c("--kill-after=10", sprintf("%.0f", limit),
                                 rscript, "--vanilla", shQuote(scriptPath()),
                                 "--worker", "--seed", format(seed),
                                 "--from", nextCase, "--to", last,
                                 "--lib", shQuote(lib),
                                 "--result", shQuote(resultFile)),
                    stdout = errFile, stderr = errFile)
  if (status != 0 && !file.exists(paste0(resultFile, ".ready"))) {
    # Not a finding: the child could not load the package or run the
    # reference call (a library being reinstalled, for instance).
    cat(readLines(errFile, warn = FALSE), sep = "\n")
    stop("batch ", b, ": the child R process did not start its cases", call. = FALSE)
  }
  r <- readResults(resultFile)
  results[[length(results) + 1L]] <- r
  done <- if (is.null(r)) nextCase - 1L else max(r$index)
  if (status != 0) {
    culprit <- done + 1L
    kind <- if (status == 124L || status == 137L) "hang (batch timed out)" else
      sprintf("crash (exit status %d)", status)
    tail <- if (file.exists(errFile)) tail(readLines(errFile, warn = FALSE), 15) else ""
    failures[[length(failures) + 1L]] <- list(kind = kind, index = culprit,
                                              stderr = tail)
    cat(sprintf("batch %d: %s at case %d; replay: Rscript tests/fuzz/fuzz.R --lib %s --replay %s:%d\n",
                b, kind, culprit, lib, format(seed), culprit))
    nextCase <- culprit + 1L
  } else {
    nextCase <- last + 1L
  }
  cat(sprintf("batch %d done: cases up to %d, %.0f s\n", b, nextCase - 1L, elapsed()))
}

all <- do.call(rbind, results)
calls <- all[all$routine != "reference", ]
lines <- character(0)
say <- function(...) lines <<- c(lines, sprintf(...))
say("Fuzz campaign: seed %s, %d calls in %.0f s (%.0f calls/s), %d batches",
    format(seed), nrow(calls), elapsed(), nrow(calls) / elapsed(), b)
say("library under test: %s", lib)
peaks <- unlist(lapply(list.files(out, "\\.peakkb$", full.names = TRUE), function(f)
  as.numeric(readLines(f, warn = FALSE))))
if (length(peaks)) say("largest peak memory (VmHWM) of a child process: %.0f MB",
                       max(peaks) / 1024)
say("")
say("Calls per routine and outcome:")
tab <- table(calls$routine, factor(calls$outcome, c("ok", "error", "warning-exit",
                                                   "bad-result", "changed-argument")))
lines <- c(lines, capture.output(print(addmargins(tab))))
say("")
say("Calls per warning context: %s",
    paste(names(t <- table(calls$context)), t, sep = "=", collapse = ", "))
errs <- calls[calls$outcome == "error", ]
say("")
say("Errors by message (numbers shown as #), %d distinct:",
    length(unique(normaliseMessage(errs$message))))
em <- sort(table(normaliseMessage(errs$message)), decreasing = TRUE)
for (i in seq_along(em)) say("%8d  %s", em[[i]], names(em)[i])
say("")
say("Errors by condition class:")
ec <- sort(table(errs$class), decreasing = TRUE)
for (i in seq_along(ec)) say("%8d  %s", ec[[i]], names(ec)[i])
wm <- unlist(strsplit(calls$warnings[nzchar(calls$warnings)], " | ", fixed = TRUE))
say("")
say("R warnings raised during the calls (by R's coercion), by message:")
wt <- sort(table(c(normaliseMessage(wm),
                   normaliseMessage(calls$message[calls$outcome == "warning-exit"]))),
           decreasing = TRUE)
for (i in seq_along(wt)) say("%8d  %s", wt[[i]], names(wt)[i])
say("")
say("Arguments whose serialised form changed but whose value did not (ALTREP expanded): %d",
    sum(calls$altrep == "1"))
slow <- calls[order(-calls$seconds)[seq_len(min(5, nrow(calls)))], ]
say("")
say("Slowest calls: %s", paste(sprintf("case %d (%s) %.3f s", slow$index, slow$routine,
                                         slow$seconds), collapse = "; "))
bad <- calls[calls$outcome %in% c("bad-result", "changed-argument"), ]
ref <- all[all$routine == "reference", ]
say("")
say("Crashes and hangs: %d", length(failures))
for (f in failures) {
  say("  %s at case %d: Rscript tests/fuzz/fuzz.R --lib %s --replay %s:%d",
      f$kind, f$index, lib, format(seed), f$index)
  for (l in f$stderr) say("    | %s", l)
}
say("Results of the wrong form or changed arguments: %d", nrow(bad))
for (i in seq_len(min(nrow(bad), 20))) {
  say("  case %d (%s): %s", bad$index[i], bad$routine[i], bad$message[i])
}
say("Reference calls that changed: %d", nrow(ref))
report <- file.path(out, "report.txt")
writeLines(lines, report)
cat(lines, sep = "\n")
cat("report written to", report, "\n")
ok <- length(failures) == 0 && nrow(bad) == 0 && nrow(ref) == 0
quit(status = if (ok) 0 else 1)
