#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmark suite of a build and prints its table:
#   bench/run.sh BUILD_DIR [--record] [benchmark flags]
# Every benchmark runs 10 times, in random order among the others, so that a
# change in the machine's load falls on all of them alike; the table compares
# the medians within this one run. Extra flags go to Google Benchmark, e.g.
# --benchmark_filter=ctogd or --benchmark_repetitions=3. OSMIL1_BENCH_JSON=FILE
# keeps the raw results. --record also records the table as the suite's
# figures, bench/results/suite.md (bench/README.md is then written again).
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [--record] [benchmark flags]}
shift
record=()
if [ "${1:-}" = --record ]; then
  record=(--record)
  shift
fi
export OSMIL1_BENCH_COMMAND="bench/run.sh $build${record:+ --record}${*:+ $*}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${OSMIL1_BENCH_JSON:-$work/results.json}

echo "running the benchmark suite (a few minutes)..." >&2
if ! "$build/bench/osmil1_bench" --benchmark_repetitions=10 \
     --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
     --benchmark_report_aggregates_only=true --benchmark_out="$out" \
     --benchmark_out_format=json "$@" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  exit 1
fi
/usr/bin/python3 "$here/report.py" "$out" "${record[@]}"
