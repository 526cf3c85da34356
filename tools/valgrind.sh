#!/usr/bin/env bash
# Valgrind (memcheck) run: the whole test suite, native calls interrupted
# part way (tools/interrupted-calls.R), then a slice of the fuzz campaign,
# each in R under valgrind.  Fails on any memcheck error or any
# definite leak; the suppressions in tools/valgrind.supp cover R and system
# libraries only, never this package's code.
#
# Valgrind computes x87 long doubles in 64 bits, and R's sum() and mean()
# accumulate in long double, so R code near the double overflow (the
# reference model of test-differential.R, for one) can give Inf under
# valgrind where it gives a finite value natively.  Test failures under
# valgrind are therefore listed, not counted as findings: memcheck errors
# are (exit status 99 of valgrind), and every test must pass in the normal
# run (tools/test.sh).
#
#   bash tools/valgrind.sh [fuzz calls]    (default 10000 fuzz calls, 0 to skip)
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_CALLS=${1:-10000}
LOGS=.rlib/valgrind
start=$(date +%s)

bash tools/setup.sh >/dev/null
command -v valgrind >/dev/null || {
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends valgrind >/dev/null; }
rm -rf "$LOGS"; mkdir -p "$LOGS"

VG="valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=definite"
VG="$VG --errors-for-leak-kinds=definite --num-callers=40 --suppressions=tools/valgrind.supp"
export R_LIBS=.rlib

status=0
echo "== test suite under valgrind"
rc=0
R -d "$VG --log-file=$LOGS/tests.%p.log" --vanilla --no-echo -f tools/run-tests.R \
  >"$LOGS/tests.out" 2>&1 || rc=$?
tail -n 1 "$LOGS/tests.out"
[ $rc -eq 99 ] && status=1
if [ $rc -ne 0 ] && [ $rc -ne 99 ]; then
  echo "  tests failing under valgrind only (not memory errors; see the note at the top):"
  grep -E "^── [0-9]+\. (Failure|Error)" "$LOGS/tests.out" | sed 's/^── [0-9]*\. /    /' | sort | uniq -c
fi
tested=$(date +%s)

echo "== interrupted calls under valgrind"
INTERRUPT_DELAY=2 R -d "$VG --log-file=$LOGS/interrupt.%p.log" --vanilla --no-echo \
  -f tools/interrupted-calls.R >"$LOGS/interrupt.out" 2>&1 || status=1
tail -n 1 "$LOGS/interrupt.out"

if [ "$FUZZ_CALLS" -gt 0 ]; then
  echo "== fuzz cases 0..$((FUZZ_CALLS - 1)) (seed 1) under valgrind"
  R -d "$VG --log-file=$LOGS/fuzz.%p.log" --vanilla --no-echo -f tests/fuzz/fuzz.R \
    --args --worker --seed 1 --from 0 --to $((FUZZ_CALLS - 1)) --lib .rlib \
    --result "$LOGS/fuzz-results.tsv" >"$LOGS/fuzz.out" 2>&1 || status=1
  tail -n 3 "$LOGS/fuzz.out"
  awk -F'\t' '{n[$3]++} END {for (k in n) printf "  %s: %d\n", k, n[k]}' "$LOGS/fuzz-results.tsv"
  bad=$(awk -F'\t' '$3 != "ok" && $3 != "error" && $3 != "warning-exit"' "$LOGS/fuzz-results.tsv" | wc -l)
  [ "$bad" = "0" ] || { echo "fuzz cases with a wrong result: $bad"; status=1; }
fi
fuzzed=$(date +%s)

echo "== memcheck summaries"
for f in "$LOGS"/*.log; do
  grep -q "ERROR SUMMARY" "$f" || continue   # helpers R starts are not traced
  errors=$(grep -h "ERROR SUMMARY" "$f" | tail -n 1)
  definite=$(grep -h "definitely lost:" "$f" | tail -n 1 || true)
  echo "  $(basename "$f"): ${errors#*== } | ${definite#*== }"
done
# A definite leak or an error whose stack passes through this package.
if grep -l -E "Vellorin(Core)?\.so" "$LOGS"/*.log >/dev/null 2>&1; then
  echo "== reports that involve Vellorin.so or VellorinCore.so:"
  grep -n -B5 -A25 -E "Vellorin(Core)?\.so" "$LOGS"/*.log | head -n 120
  status=1
fi
echo "== times: tests $((tested - start)) s, fuzz $((fuzzed - tested)) s, total $((fuzzed - start)) s"
[ $status -eq 0 ] && echo "valgrind run: clean" || echo "valgrind run: FAILED (logs in $LOGS)"
exit $status
