#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer and the sanitizers in build-fuzz/, then
# runs each for SECONDS (default 600), two at a time. New inputs go to build-fuzz/corpus/<target>/
# (the seeds of fuzz/corpus/<target>/ are read, not changed); an input that makes a target fail is
# kept as build-fuzz/artifacts/<target>/crash-... and the script ends with status 1.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_BUILD_JOBS:-2}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKESTRUNE_FUZZ=ON
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    [ "$name" = fuzz_support ] || targets+=("$name")
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

run_one() {
  local name=$1 root source_root=$PWD
  root=$(cd "$build" && pwd)
  local run="$root/run/$name" work="$root/corpus/$name" artifacts="$root/artifacts/$name/"
  mkdir -p "$run" "$work" "$artifacts"
  # libFuzzer writes the worker's log as fuzz-0.log in the directory it runs in.
  (cd "$run" && "$root/bin/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
     -print_final_stats=1 -jobs=1 -workers=1 -artifact_prefix="$artifacts" "$work" "$source_root/fuzz/corpus/$name" > runner.log 2>&1) || true
  if [ -n "$(ls -A "$artifacts")" ]; then
    echo "$name: failed; see $run/fuzz-0.log and $artifacts"
    return 1
  fi
  echo "$name: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$run/fuzz-0.log" | tail -1)"
}

status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for name in "${targets[@]:i:2}"; do
    run_one "$name" & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
exit $status
