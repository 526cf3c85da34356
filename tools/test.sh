#!/usr/bin/env bash
# Runs the test suite against a fresh install in the project-local library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
R_LIBS="$(pwd)/.rlib" Rscript tools/run-tests.R
