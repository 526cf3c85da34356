#!/usr/bin/env bash
# Fits a blockmodel to the bundled citation network of social-work journals.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
R_LIBS=".rlib" Rscript tools/demo.R
