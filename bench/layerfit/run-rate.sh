#!/usr/bin/env bash
# End-to-end rate of `layerfit invert` on a generated 10 000-line survey (6 frequencies, 3 layers,
# default settings), with --jobs 1 and --jobs 2, and the share of the program's time spent outside the
# inversion library. Each figure is the median of RUNS runs (default 5).
#
#   bench/layerfit/run-rate.sh [RUNS] [LINES]
#
# Builds the release preset's layerfit and its helper first. "Library alone" is the same samples
# inverted by the library, in the same order and blocks, with nothing read or written. The rate comes
# from elapsed time; the share outside the library from processor time (all threads), which a machine
# shared with other work disturbs far less than elapsed time.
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

echo "layerfit invert, $LINES lines of 6 frequencies, 3 layers; medians of $RUNS runs"
for jobs in 1 2; do
  walls=() cpus=() libWalls=() libCpus=()
  for ((i = 0; i < RUNS; i++)); do
    # elapsed, user and system seconds of the program
    /usr/bin/time -o "$WORK/time.txt" -f '%e %U %S' \
      "$BUILD/bin/layerfit" invert "$WORK/survey.csv" --ini "$WORK/layerfit.ini" --quiet --jobs "$jobs"
    read -r wall user system <"$WORK/time.txt"
    walls+=("$wall")
    cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
    read -r libWall libCpu < <("$BUILD/bench-tools/layerfit_bench_tool" library-time "$WORK/survey.csv" "$jobs")
    libWalls+=("$libWall")
    libCpus+=("$libCpu")
  done
  wall=$(printf '%s\n' "${walls[@]}" | median)
  cpu=$(printf '%s\n' "${cpus[@]}" | median)
  libWall=$(printf '%s\n' "${libWalls[@]}" | median)
  libCpu=$(printf '%s\n' "${libCpus[@]}" | median)
  awk -v j="$jobs" -v n="$LINES" -v w="$wall" -v c="$cpu" -v lw="$libWall" -v lc="$libCpu" 'BEGIN {
    printf "--jobs %d: %6.1f lines/s (elapsed %.2f s; library alone %.2f s)\n", j, n / w, w, lw
    printf "          processor time %.2f s, library alone %.2f s: %.1f %% outside the library\n",
           c, lc, 100 * (c - lc) / c }'
  echo "  elapsed: ${walls[*]} | library alone: ${libWalls[*]}"
  echo "  processor: ${cpus[*]} | library alone: ${libCpus[*]}"
done
