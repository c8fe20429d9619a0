#!/usr/bin/env bash
# Runs the benchmarks and keeps their figures in BUILD/bench.json.
set -euo pipefail
build="${1:-build}"
"$build/bin/kestrune_bench" --benchmark_out="$build/bench.json" --benchmark_out_format=json
