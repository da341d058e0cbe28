#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmark suite of a build: bench/run.sh BUILD_DIR [benchmark flags].
# Each benchmark is repeated and reported by its median; for the table loads
# the ratio of the checked load to the bare HDF4 calls follows.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [benchmark flags]}
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$build/bench/bench_calibration" --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" \
  --benchmark_out_format=csv "$@"

# Median real time (ns) per benchmark, then checked/bare per table size.
awk -F, '
  $1 ~ /_median"$/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    n = split(name, part, "/"); size = part[n]
    if (name ~ /^BM_load_checked/) { checked[size] = $3; order[++count] = size }
    if (name ~ /^BM_load_bare/) bare[size] = $3
  }
  END {
    print ""
    print "warm load, median: checked / bare HDF4 calls"
    for (i = 1; i <= count; ++i) {
      size = order[i]
      if (size in bare)
        printf "  N = %6s  %8.1f us / %8.1f us = %.2f\n", size, checked[size] / 1000,
               bare[size] / 1000, checked[size] / bare[size]
    }
  }' "$out"
