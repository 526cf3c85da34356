#!/usr/bin/env bash
# ThreadSanitizer run of the threaded search: builds both packages with
# -fsanitize=thread into .rlib-tsan/ and runs the tests of the batch search
# on threads (tests/testthat/test-threads.R, or the files matching FILTER)
# with the runtime preloaded (R itself is not instrumented).  Fails when a
# log holds a ThreadSanitizer report.
#
#   bash tools/tsan.sh            (FILTER=threads by default; SKIP_SETUP=1 skips tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
LIB="$ROOT/.rlib-tsan"
LOGS="$LIB/logs"
FILTER=${FILTER:-threads}
[ "${SKIP_SETUP:-0}" = 1 ] || bash tools/setup.sh >/dev/null
TSAN_SO=$(g++ -print-file-name=libtsan.so)
[ -f "$TSAN_SO" ] || { echo "ThreadSanitizer runtime $TSAN_SO not found" >&2; exit 1; }

rm -rf "$LIB"; mkdir -p "$LIB" "$LOGS"
SRC=$(mktemp -d)
trap 'rm -rf "$SRC"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$SRC"
# The shells and tools of R CMD INSTALL do not run with the runtime
# preloaded (dash crashes under it), and an instrumented library cannot be
# loaded without it; so Vellorin (whose own code starts no thread) is
# installed against a plain VellorinCore first, then VellorinCore, which
# holds the threads, is installed again instrumented, without a load test.
inst() {
  R_MAKEVARS_USER="$1" R_LIBS="$LIB" R CMD INSTALL --preclean --no-multiarch --no-test-load \
    -l "$LIB" "$2" >>"$LOGS/install.log" 2>&1 || {
    cat "$LOGS/install.log"; echo "ThreadSanitizer build failed" >&2; exit 1; }
}
inst "$ROOT/.rlib/Makevars" "$SRC/VellorinCore"
inst "$ROOT/.rlib/Makevars" "$SRC"
inst "$ROOT/tools/tsan.Makevars" "$SRC/VellorinCore"
symbols=$(nm -D "$LIB/VellorinCore/libs/VellorinCore.so")
grep -q __tsan_init <<<"$symbols" || { echo "VellorinCore.so is not instrumented" >&2; exit 1; }

# R's own threads are not instrumented; only reports that involve this
# package's code count (the report names its frames).
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:log_path=$LOGS/tsan"
export R_LIBS="$LIB"
status=0
# R's binary itself, with the runtime preloaded; the child processes some
# tests start run without it.
cat >"$LOGS/run.R" <<RUN
Sys.unsetenv("LD_PRELOAD")
stopifnot(any(grepl("libtsan", readLines("/proc/self/maps"))))
res <- testthat::test_dir("tests/testthat", filter = "$FILTER", package = "Vellorin",
                          load_package = "installed", reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
cat("failed:", sum(df\$failed), " errors:", sum(df\$error), " passed:", sum(df\$passed), "\\n")
if (sum(df\$failed) || any(df\$error)) quit(status = 1)
RUN
R_HOME="$(R RHOME)" LD_PRELOAD="$TSAN_SO" "$(R RHOME)/bin/exec/R" --vanilla --slave -f "$LOGS/run.R" \
  >"$LOGS/tests.log" 2>&1 || status=1
tail -5 "$LOGS/tests.log"
reports=$(ls "$LOGS"/tsan.* 2>/dev/null || true)
ours=0
for r in $reports; do
  if grep -q "WARNING: ThreadSanitizer" "$r" && grep -q -E "vellorin|Vellorin|search\.h|threads\.h" "$r"; then
    echo "ThreadSanitizer report involving the package: $r"; head -60 "$r"; ours=1
  fi
done
[ $ours = 0 ] && echo "ThreadSanitizer: no report involving the package's code ($(echo $reports | wc -w) log files)"
[ $ours = 0 ] || status=1
exit $status
