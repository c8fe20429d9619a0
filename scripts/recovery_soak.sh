#!/usr/bin/env bash
# The long round of the crash tests: 200 rounds of a writer killed at random moments, and 200 of
# four writers of an indexed file (one killed before the others, or all at once), each followed by the
# roll-forward and the checks. KESTRUNE_KILLS overrides the count and KESTRUNE_LOG_MB the size of
# each of the four logs, which the log daemon reuses; the build directory is the first argument
# (default build).
set -euo pipefail
build="${1:-build}"
cmake --build "$build" -j2 --target test_recovery
KESTRUNE_KILLS="${KESTRUNE_KILLS:-200}" KESTRUNE_LOG_MB="${KESTRUNE_LOG_MB:-8}" "$build/bin/test_recovery" \
  --gtest_filter='KillRounds.*'
