#!/usr/bin/env bash
# Builds the source package and runs R CMD check on it (without the PDF
# manual); fails on any ERROR or WARNING.
# Output goes to check/ (ignored by git). The tests run through tools/test.sh;
# CHECK_TESTS=1 runs them here too.
# SKIP_SETUP=1 skips the install step when tools/setup.sh has just run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${SKIP_SETUP:-0}" = 1 ] || bash tools/setup.sh
rm -rf check && mkdir -p check
R CMD build --no-manual . >check/build.log 2>&1 || { cat check/build.log; exit 1; }
mv Vellorin_*.tar.gz check/
cd check
args=(--no-manual)
[ "${CHECK_TESTS:-0}" = 1 ] || args+=(--no-tests)
_R_CHECK_FORCE_SUGGESTS_=true R CMD check "${args[@]}" Vellorin_*.tar.gz >check.log 2>&1 || true
cat check.log
status=$(grep -E '^Status:' check.log || true)
echo "R CMD check: ${status:-no status line}"
[ -n "$status" ] || { echo "R CMD check did not finish." >&2; exit 1; }
echo "$status" | grep -q ERROR && { echo "R CMD check failed." >&2; exit 1; }
if grep -qE '^\* checking .* \.\.\. WARNING$' check.log; then
  echo "R CMD check failed: $(grep -E '^\* checking .* \.\.\. WARNING$' check.log)" >&2; exit 1
fi
echo "R CMD check passed."
