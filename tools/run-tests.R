# Runs tests/testthat against the installed package and ends with a plain
# "N passed, N failed" line; the exit status is non-zero on any failure.
library(testthat)
library(Vellorin)
results <- as.data.frame(test_dir("tests/testthat", package = "Vellorin",
                                  load_package = "installed",
                                  reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("tests: %d passed, %d failed, %d skipped\n", passed, failed,
            sum(results$skipped)))
if (failed > 0) quit(status = 1)
