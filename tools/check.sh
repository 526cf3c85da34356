#!/usr/bin/env bash
# Builds the source package and runs R CMD check on it; fails on any ERROR or
# WARNING. Output goes to check/ (ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
rm -rf check && mkdir -p check
R CMD build --no-manual . >check/build.log 2>&1 || { cat check/build.log; exit 1; }
mv Vellorin_*.tar.gz check/
cd check
# Tests already run through tools/test.sh; CHECK_TESTS=1 runs them here too.
args=(--no-manual)
[ "${CHECK_TESTS:-0}" = 1 ] || args+=(--no-tests)
_R_CHECK_FORCE_SUGGESTS_=true R_LIBS="$(pwd)/../.rlib" \
  R CMD check "${args[@]}" Vellorin_*.tar.gz >check.log 2>&1 || true
cat check.log
status=$(grep -E '^Status:' check.log || true)
echo "R CMD check: ${status:-no status line}"
if [ -z "$status" ] || echo "$status" | grep -qE 'ERROR|WARNING'; then
  echo "R CMD check failed." >&2; exit 1
fi
