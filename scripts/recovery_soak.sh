#!/usr/bin/env bash
# The long round of the crash tests: 200 rounds of a writer killed at random moments, and 200 of
# four writers of an indexed file (one killed before the others, or all at once), each followed by the
# roll-forward and the checks; then 200 rounds of an installation run as its administrator runs it
# (four shells, kill -9 of one shell, of the log daemon or of everything, zeadmin stop and start,
# with the logs that zeadmin log on makes). KESTRUNE_KILLS overrides the count of the first two,
# KESTRUNE_LOG_MB the size of each of their four logs, which the log daemon reuses, and
# KESTRUNE_RESTART_ROUNDS the count of the third; the build directory is the first argument
# (default build). A failing round of the third leaves its installation, and the home as it was
# before that round's start, under KESTRUNE_KEEP_FAILED (default: soak-failed in the build
# directory).
set -euo pipefail
build="${1:-build}"
cmake --build "$build" -j2 --target test_recovery
KESTRUNE_KILLS="${KESTRUNE_KILLS:-200}" KESTRUNE_LOG_MB="${KESTRUNE_LOG_MB:-8}" "$build/bin/test_recovery" \
  --gtest_filter='KillRounds.*'
KESTRUNE_KEEP_FAILED="${KESTRUNE_KEEP_FAILED:-$(realpath "$build")/soak-failed}" \
  KESTRUNE_RESTART_ROUNDS="${KESTRUNE_RESTART_ROUNDS:-200}" "$build/bin/test_recovery" --gtest_filter='*RestartRounds.*'
