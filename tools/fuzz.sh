#!/usr/bin/env bash
# Fuzz campaign against the normal build in .rlib/:
#   bash tools/fuzz.sh [options of tests/fuzz/fuzz.R]
# (default: --calls 100000 --seed 1 --seconds 1200).  The report is printed
# and written to tests/fuzz/out/report.txt; the exit status is non-zero on a
# crash, a hang, a result of the wrong form or a changed argument.
set -euo pipefail
cd "$(dirname "$0")/.."
ARGS=("$@")
[ ${#ARGS[@]} -gt 0 ] || ARGS=(--calls 100000 --seed 1 --seconds 1200)
bash tools/setup.sh >/dev/null
exec Rscript --vanilla tests/fuzz/fuzz.R --lib .rlib "${ARGS[@]}"
