# Runs the test suites of VellorinCore and Vellorin against the installed
# packages and ends with a plain "N passed, N failed" line; the exit status is
# non-zero on any failure.
library(testthat)
suites <- c(VellorinCore = "VellorinCore/tests/testthat", Vellorin = "tests/testthat")
results <- do.call(rbind, lapply(names(suites), function(pkg) {
  library(pkg, character.only = TRUE)
  as.data.frame(test_dir(suites[[pkg]], package = pkg, load_package = "installed",
                         reporter = "summary", stop_on_failure = FALSE))
}))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("tests: %d passed, %d failed, %d skipped\n", passed, failed,
            sum(results$skipped)))
if (failed > 0) quit(status = 1)
