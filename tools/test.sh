#!/usr/bin/env bash
# Runs both test suites against fresh installs in the project-local
# libraries: the default build (.rlib/) and the checked-only build
# (.rlib-checked/, compiled with -DVELLORIN_CHECKED_ONLY), on which every
# call runs the checked kernels.  Every test must pass on both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
CHECKED_ONLY=1 bash tools/setup.sh
status=0
# Absolute library paths: jobs that run in other directories (batchtools) resolve them too.
echo "== default build"
R_LIBS="$(pwd)/.rlib" Rscript tools/run-tests.R || status=1
echo "== checked-only build"
R_LIBS="$(pwd)/.rlib-checked" Rscript tools/run-tests.R || status=1
exit $status
