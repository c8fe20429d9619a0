#!/usr/bin/env bash
# Runs the benchmarks: the measures of our own parts (figures in BUILD/bench.json), then the keyed
# work side by side with SQLite, LMDB and Berkeley DB (a table, and BUILD/bench.tsv with one line
# a measure: name, our figure, peer, its figure, ratio; above 1 we are faster), the tape image
# beside dd (BUILD/tape_bench.tsv, scripts/tape_bench.py, in the same form), the HTTP client
# beside curl (BUILD/http_bench.tsv, in the same form), printing a report through a print service
# the measure starts beside lp (BUILD/print_bench.tsv), T.DUMP and T.LOAD of short records beside
# SELECT to a saved list and a program writing them (BUILD/tdump_bench.tsv, scripts/tdump_bench.py), https beside curl against openssl
# s_server (BUILD/https_bench.tsv), the messaging functions beside a driver writing the same
# frames into the proxy's pipes (BUILD/messaging_bench.tsv), and encryption, digest and Base64
# of a 100 MB file beside the openssl program (BUILD/security_bench.tsv). RECORDS sets the
# number of records of the side-by-side work (1,000,000 by default). Last the queries, each a
# whole zesh process beside the sqlite3 shell (scripts/query_bench.py; BUILD/query_bench.tsv);
# ORDERS sets the number of orders (1,000,000 by default). RUNS sets how often each side runs a
# measure (5 by default; the medians count).
#
# With --check every measure runs once on small data (RECORDS and ORDERS 20,000 unless given)
# and only its running to the end and its results agreeing count: the figures mean nothing.
#
# Everything the runs write goes into a directory of their own, removed however they end.
set -euo pipefail
check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
build="$(cd "${1:-build}" && pwd)"
cd "$(dirname "$0")/.."
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export TMPDIR="$work"
if (( check )); then
  records="${RECORDS:-20000}" orders="${ORDERS:-20000}"
  "$build/bin/kestrune_bench" --benchmark_min_time=0.001 --benchmark_out="$work/bench.json" >/dev/null
  scripts/tape_bench.py --json "$work/bench.json" --out "$work/tape_bench.tsv" --runs 1 >/dev/null
  "$build/bin/kestrune_side_by_side" --records "$records" --runs 1 --out "$work/bench.tsv"
  "$build/bin/kestrune_http_bench" --gets 50 --megabytes 2 --runs 1 --out "$work/http_bench.tsv"
  "$build/bin/kestrune_print_bench" --lines 500 --runs 1 --out "$work/print_bench.tsv" >/dev/null
  scripts/tdump_bench.py --bin "$build/bin" --records 2000 --runs 1 --out "$work/tdump_bench.tsv" >/dev/null
  "$build/bin/kestrune_messaging_bench" --messages 200 --runs 1 --out "$work/messaging_bench.tsv"
  "$build/bin/kestrune_security_bench" --megabytes 2 --runs 1 --out "$work/security_bench.tsv"
  "$build/bin/kestrune_https_bench" --gets 20 --megabytes 2 --runs 1 --out "$work/https_bench.tsv"
  scripts/query_bench.py --bin "$build/bin" --orders "$orders" --repeat 1 --no-tenth --check
  exit 0
fi
"$build/bin/kestrune_bench" --benchmark_out="$build/bench.json" --benchmark_out_format=json
scripts/tape_bench.py --json "$build/bench.json" --out "$build/tape_bench.tsv" --runs "${RUNS:-5}"
"$build/bin/kestrune_side_by_side" --records "${RECORDS:-1000000}" --runs "${RUNS:-5}" --out "$build/bench.tsv"
"$build/bin/kestrune_http_bench" --runs "${RUNS:-5}" --out "$build/http_bench.tsv"
"$build/bin/kestrune_print_bench" --lines 10000 --runs "${RUNS:-5}" --out "$build/print_bench.tsv"
scripts/tdump_bench.py --bin "$build/bin" --records 100000 --runs "${RUNS:-5}" --out "$build/tdump_bench.tsv"
"$build/bin/kestrune_messaging_bench" --runs "${RUNS:-5}" --out "$build/messaging_bench.tsv"
"$build/bin/kestrune_security_bench" --runs "${RUNS:-5}" --out "$build/security_bench.tsv"
"$build/bin/kestrune_https_bench" --runs "${RUNS:-5}" --out "$build/https_bench.tsv"
scripts/query_bench.py --bin "$build/bin" --orders "${ORDERS:-1000000}" --repeat "${RUNS:-5}" \
  --out "$build/query_bench.tsv"
