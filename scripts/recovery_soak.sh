#!/usr/bin/env bash
# The long round of the crash tests: 200 writers killed at random moments, each followed by the
# roll-forward and the checks. KESTRUNE_KILLS overrides the count; the build directory is the
# first argument (default build).
set -euo pipefail
build="${1:-build}"
cmake --build "$build" -j2 --target test_recovery
KESTRUNE_KILLS="${KESTRUNE_KILLS:-200}" "$build/bin/test_recovery" \
  --gtest_filter='RollForward.KilledWriters*'
