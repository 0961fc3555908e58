#!/usr/bin/env bash
# End-to-end rate of `layerfit invert` on a generated 10 000-line survey (6 frequencies, 3 layers,
# default settings), with --jobs 1 and --jobs 2, and the share of the one-job time spent outside the
# inversion library. Each figure is the median of RUNS runs (default 5).
#
#   bench/layerfit/run-rate.sh [RUNS] [LINES]
#
# Builds the release preset's layerfit and its helper first. The library time is the same samples
# inverted by the library alone, in the same order and blocks, with nothing read or written.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUNS="${1:-5}"
LINES="${2:-10000}"
BUILD="$ROOT/build-release"

cmake --preset release -S "$ROOT" >/dev/null
cmake --build "$BUILD" -j "${TUL_JOBS:-2}" --target layerfit layerfit_bench_tool >/dev/null

WORK="$(mktemp -d "${TMPDIR:-/tmp}/layerfit-rate-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench-tools/layerfit_bench_tool" make-input "$WORK/survey.csv" "$LINES"
printf '[TULINVERT]\r\n' >"$WORK/layerfit.ini" # every key at its default

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

seconds_of_run() {
  local start end
  start=$(date +%s.%N)
  "$BUILD/bin/layerfit" invert "$WORK/survey.csv" --ini "$WORK/layerfit.ini" --quiet --jobs "$1"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

echo "layerfit invert, $LINES lines of 6 frequencies, 3 layers; median of $RUNS runs"
for jobs in 1 2; do
  runs=()
  libs=()
  for ((i = 0; i < RUNS; i++)); do
    runs+=("$(seconds_of_run "$jobs")")
    libs+=("$("$BUILD/bench-tools/layerfit_bench_tool" library-time "$WORK/survey.csv" "$jobs")")
  done
  wall=$(printf '%s\n' "${runs[@]}" | median)
  lib=$(printf '%s\n' "${libs[@]}" | median)
  awk -v j="$jobs" -v n="$LINES" -v w="$wall" -v l="$lib" 'BEGIN {
    printf "--jobs %d: %8.1f lines/s  (run %.2f s, library alone %.2f s, outside the library %.1f %%)\n",
           j, n / w, w, l, 100 * (w - l) / w }'
  echo "  runs: ${runs[*]}"
  echo "  library alone: ${libs[*]}"
done
