#!/usr/bin/env bash
# ThreadSanitizer run of the native starts and the projection's products:
# compiles tools/tsan-starts.cpp against VellorinCore's headers with
# -fsanitize=thread and runs it; any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=gnu++14 -g -O1 -fsanitize=thread -ffp-contract=off -pthread -IVellorinCore/inst/include \
  tools/tsan-starts.cpp -o "$out/tsan-starts"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$out/tsan-starts"
