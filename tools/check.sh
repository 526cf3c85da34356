#!/usr/bin/env bash
# Builds the source packages (VellorinCore first, then Vellorin) and runs
# R CMD check on each (without the PDF manual); fails on any ERROR or WARNING.
# Output goes to check/ (ignored by git). The tests run through tools/test.sh;
# CHECK_TESTS=1 runs them here too.
# SKIP_SETUP=1 skips the install step when tools/setup.sh has just run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${SKIP_SETUP:-0}" = 1 ] || bash tools/setup.sh
root=$(pwd)
rm -rf check && mkdir -p check
# Vellorin's check needs VellorinCore installed: the one in .rlib.
export R_LIBS="$root/.rlib"
args=(--no-manual)
[ "${CHECK_TESTS:-0}" = 1 ] || args+=(--no-tests)

checkPackage() {  # folder, package name
  local dir=$1 pkg=$2
  mkdir -p "check/$pkg"
  (cd "check/$pkg" && R CMD build --no-manual "$root/$dir" >build.log 2>&1) || {
    cat "check/$pkg/build.log"; exit 1; }
  # A package with vignettes ships them built.
  if [ -d "$root/$dir/vignettes" ] &&
     ! tar tzf "check/$pkg/${pkg}"_*.tar.gz | grep "^$pkg/inst/doc/.*\.html$" >/dev/null; then
    cat "check/$pkg/build.log"; echo "R CMD build of $pkg did not build the vignettes." >&2; exit 1
  fi
  (cd "check/$pkg" && _R_CHECK_FORCE_SUGGESTS_=true \
     R CMD check "${args[@]}" "${pkg}"_*.tar.gz >check.log 2>&1) || true
  local log="check/$pkg/check.log"
  cat "$log"
  local status
  status=$(grep -E '^Status:' "$log" || true)
  echo "R CMD check of $pkg: ${status:-no status line}"
  [ -n "$status" ] || { echo "R CMD check of $pkg did not finish." >&2; exit 1; }
  if echo "$status" | grep -q ERROR; then echo "R CMD check of $pkg failed." >&2; exit 1; fi
  if grep -qE '^\* checking .* \.\.\. WARNING$' "$log"; then
    echo "R CMD check of $pkg failed: $(grep -E '^\* checking .* \.\.\. WARNING$' "$log")" >&2; exit 1
  fi
}

checkPackage VellorinCore VellorinCore
checkPackage . Vellorin
echo "R CMD check passed."
