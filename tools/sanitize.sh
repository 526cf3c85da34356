#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer run: builds the package with
# -fsanitize=address,undefined into .rlib-asan/, then runs the test suite and
# the fuzz campaign in R with the sanitizer runtimes preloaded (R itself is
# not instrumented).  Any sanitizer report ends the R process with an error;
# the script fails if one is found in any log.
#
#   bash tools/sanitize.sh [fuzz options]   (default: --calls 100000 --seed 1 --seconds 1500)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
LIB="$ROOT/.rlib-asan"
LOGS="$ROOT/.rlib-asan/logs"
FUZZ_ARGS=("$@")
[ ${#FUZZ_ARGS[@]} -gt 0 ] || FUZZ_ARGS=(--calls 100000 --seed 1 --seconds 1500)
start=$(date +%s)

# Debian packages and the normal build (SKIP_SETUP=1 when already done).
[ "${SKIP_SETUP:-0}" = 1 ] || bash tools/setup.sh >/dev/null
ASAN_SO=$(g++ -print-file-name=libasan.so)
UBSAN_SO=$(g++ -print-file-name=libubsan.so)
for f in "$ASAN_SO" "$UBSAN_SO"; do
  [ -f "$f" ] || { echo "sanitizer runtime $f not found (g++ 12 provides it)" >&2; exit 1; }
done

# Build from a copy of the sources so that instrumented objects never land
# in src/ next to the normal build's.
rm -rf "$LIB"; mkdir -p "$LIB" "$LOGS"
SRC=$(mktemp -d)
trap 'rm -rf "$SRC"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$SRC"
# Installing Vellorin loads the instrumented VellorinCore, so the runtimes
# are preloaded for the installs too (leak checks off: R's and the
# compiler's own allocations are not ours).
for pkg in "$SRC/VellorinCore" "$SRC"; do
  LD_PRELOAD="$ASAN_SO $UBSAN_SO" ASAN_OPTIONS="detect_leaks=0" \
    R_MAKEVARS_USER="$ROOT/tools/sanitize.Makevars" R_LIBS="$LIB" \
    R CMD INSTALL --preclean --no-multiarch --no-test-load -l "$LIB" "$pkg" >>"$LOGS/install.log" 2>&1 || {
    cat "$LOGS/install.log"; echo "sanitizer build failed" >&2; exit 1; }
done
grep -q -- "-fsanitize=address,undefined" "$LOGS/install.log" || {
  echo "the sanitizer flags did not reach the compiler" >&2; exit 1; }
for so in VellorinCore Vellorin; do
  # Captured first: grep -q would stop reading early and fail nm under pipefail.
  symbols=$(nm -D "$LIB/$so/libs/$so.so")
  grep -q __asan_init <<<"$symbols" || {
    echo "$so.so is not instrumented" >&2; exit 1; }
done
built=$(date +%s)

# detect_leaks=0: R's own allocations at exit are not this package's leaks
# (valgrind.sh checks leaks).  R installs its own SIGSEGV handler for stack
# overflow; ASan's is kept so that a wild access is reported, not swallowed.
export LD_PRELOAD="$ASAN_SO $UBSAN_SO"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0:allow_user_segv_handler=0:print_summary=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export R_LIBS="$LIB"

status=0
Rscript --vanilla -e 'stopifnot(any(grepl("libasan", readLines("/proc/self/maps"))))' || {
  echo "the AddressSanitizer runtime is not loaded into R" >&2; exit 1; }
echo "== test suite under the sanitizers"
Rscript --vanilla tools/run-tests.R >"$LOGS/tests.log" 2>&1 || status=1
tail -n 3 "$LOGS/tests.log"
tested=$(date +%s)

echo "== fuzz campaign under the sanitizers: ${FUZZ_ARGS[*]}"
Rscript --vanilla tests/fuzz/fuzz.R --lib "$LIB" --out "$LOGS/fuzz" "${FUZZ_ARGS[@]}" \
  >"$LOGS/fuzz.log" 2>&1 || status=1
sed -n '1,10p' "$LOGS/fuzz/report.txt" 2>/dev/null || tail -n 20 "$LOGS/fuzz.log"
grep -E "^(Crashes|Results of|Reference)" "$LOGS/fuzz/report.txt" 2>/dev/null || true
fuzzed=$(date +%s)
unset LD_PRELOAD

reports=$(grep -l -E "ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer" \
  "$LOGS"/*.log "$LOGS"/fuzz/*.stderr 2>/dev/null | wc -l || true)
echo "== sanitizer reports: $reports file(s) with a report"
if [ "$reports" != "0" ]; then
  grep -n -E -A30 "ERROR: AddressSanitizer|runtime error:" "$LOGS"/*.log "$LOGS"/fuzz/*.stderr | head -n 80
  status=1
fi
echo "== times: build $((built - start)) s, tests $((tested - built)) s, fuzz $((fuzzed - tested)) s, total $((fuzzed - start)) s"
[ $status -eq 0 ] && echo "sanitizer run: clean" || echo "sanitizer run: FAILED (logs in $LOGS)"
exit $status
