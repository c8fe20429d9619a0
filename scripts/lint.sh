#!/usr/bin/env bash
# Formatting, and the floors of scripts/floors.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
mapfile -t sources < <(git ls-files -co --exclude-standard -- 'engine/*.h' 'engine/*.cpp' \
  'programs/*.h' 'programs/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp')
if (( ${#sources[@]} )); then
  if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "lint: run clang-format -i on the files above" >&2
    status=1
  fi
fi
if ! python3 scripts/check_floors.py; then
  echo "lint: an include breaks the floors of scripts/floors.txt" >&2
  status=1
fi
(( status == 0 )) && echo "lint: clean"
exit $status
