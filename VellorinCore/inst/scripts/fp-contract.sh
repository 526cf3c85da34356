#!/bin/sh
# Writes a Makevars from its template with the flag that turns off
# floating-point contraction (fused multiply-add) filled in for
# @FP_CONTRACT_FLAG@, after checking that R's C++ compiler accepts it, so that
# results do not depend on the instruction set.  A compiler that does not
# accept the flag stops the install.
# Usage: fp-contract.sh TEMPLATE OUTPUT  (run with R_HOME set, or R on PATH)
set -e
template=$1
output=$2
: "${R_HOME:=$(R RHOME)}"
CXX=$("${R_HOME}/bin/R" CMD config CXX)
FLAG="-ffp-contract=off"
tmp=$(mktemp -d 2>/dev/null || echo "/tmp/vellorin-configure-$$")
mkdir -p "$tmp"
printf 'int main() { return 0; }\n' >"$tmp/probe.cpp"
if ${CXX} ${FLAG} -c "$tmp/probe.cpp" -o "$tmp/probe.o" >/dev/null 2>&1; then
  echo "configure: the C++ compiler accepts ${FLAG}"
else
  rm -rf "$tmp"
  echo "configure: error: the C++ compiler (${CXX}) does not accept ${FLAG};" >&2
  echo "configure: error: without it results could depend on the instruction set." >&2
  exit 1
fi
rm -rf "$tmp"
sed "s|@FP_CONTRACT_FLAG@|${FLAG}|" "$template" >"$output"
