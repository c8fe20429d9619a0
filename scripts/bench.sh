#!/usr/bin/env bash
# Runs the benchmarks: the measures of our own parts (figures in BUILD/bench.json), then the keyed
# work side by side with SQLite and LMDB (a table, and BUILD/bench.tsv with one line a measure:
# name, our figure, peer, its figure, ratio; above 1 we are faster). RECORDS sets the number of
# records of the side-by-side work (1,000,000 by default). Last the queries, each a whole zesh
# process beside the sqlite3 shell (scripts/query_bench.py; BUILD/query_bench.tsv); ORDERS sets
# the number of orders (1,000,000 by default).
set -euo pipefail
build="${1:-build}"
"$build/bin/kestrune_bench" --benchmark_out="$build/bench.json" --benchmark_out_format=json
"$build/bin/kestrune_side_by_side" --records "${RECORDS:-1000000}" --out "$build/bench.tsv"
scripts/query_bench.py --bin "$build/bin" --orders "${ORDERS:-1000000}" --out "$build/query_bench.tsv"
