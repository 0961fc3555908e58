#!/usr/bin/env bash
# Layerfit against 1 GB inputs: memory stays bounded, nothing hangs, and the message says what is
# wrong. Not part of the test suite (it writes 2 GB to TMPDIR and takes a minute or two).
#
#   bench/layerfit/large-input.sh [SIZE]        SIZE as head -c takes it, default 1G
#
# 1. one line of SIZE bytes without a line end: refused as a header, after reading through it once;
# 2. a header and SIZE bytes of lines without a reading (quadrature 0): read to the end, no output
#    lines, an output file holding only the header.
# Prints the exit status, the last lines of standard error, the time and the peak memory of each run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SIZE="${1:-1G}"
BUILD="$ROOT/build-release"

cmake --preset release -S "$ROOT" >/dev/null
cmake --build "$BUILD" -j "${TUL_JOBS:-2}" --target layerfit >/dev/null

WORK="$(mktemp -d "${TMPDIR:-/tmp}/layerfit-large-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
printf '[TULINVERT]\r\n' >"$WORK/layerfit.ini"

run() {
  local name="$1"
  shift
  echo "== $name"
  local status=0
  /usr/bin/time -f 'time %e s, peak memory %M KiB' "$BUILD/bin/layerfit" "$@" 2>"$WORK/stderr.txt" || status=$?
  echo "exit status $status"
  tail -n 4 "$WORK/stderr.txt"
}

head -c "$SIZE" /dev/zero | tr '\0' '7' >"$WORK/one-line.csv"
run "one line of $SIZE, no line end" invert "$WORK/one-line.csv" --ini "$WORK/layerfit.ini" --quiet
rm -f "$WORK/one-line.csv"

{
  echo "Line,Sample,X,Y,Time[ms],Ip_450Hz,Qd_450Hz,Ip_5010Hz,Qd_5010Hz,QSum"
  # yes ends on the broken pipe once head has what it needs.
  { yes ' 1,   7,   500000.00,  5400000.00, 36000000.000, 1.04792e+000, 0.00000e+000, 5.29203e+001, 8.29524e+002, 8.29e+002' || true; } |
    head -c "$SIZE"
} >"$WORK/no-readings.csv"
run "$SIZE of lines without a reading" invert "$WORK/no-readings.csv" --ini "$WORK/layerfit.ini"
echo "output: $(wc -c <"$WORK/no-readings.inv.csv") bytes"
