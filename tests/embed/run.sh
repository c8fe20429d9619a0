#!/usr/bin/env bash
# Installs the library and its header into a scratch prefix, builds the embedding example
# against them alone, and runs it in a new installation.
#   run.sh BUILD_DIR SOURCE_DIR SANITIZE
set -euo pipefail
build="$1" source="$2" sanitize="${3:-OFF}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
flags=()
case "$sanitize" in ON | on | TRUE | true | 1) flags=(-fsanitize=address,undefined) ;; esac
c++ -std=c++20 "${flags[@]}" -I"$scratch/prefix/include" "$source/examples/embed/main.cpp" \
  -L"$scratch/prefix/lib" -lkestrune -Wl,-rpath,"$scratch/prefix/lib" -o "$scratch/pets"

"$scratch/prefix/bin/zeadmin" init "$scratch/home" > /dev/null
PATH="$scratch/prefix/bin:$PATH" ZEHOME="$scratch/home" "$scratch/pets" > "$scratch/out"

expected="Made the file PETS (type 30) and its dictionary D_PETS.
read back the same record
record 2 is absent
1 record(s) counted.
0 record(s) counted."
if [[ "$(cat "$scratch/out")" != "$expected" ]]; then
  echo "the embedding example printed:"
  cat "$scratch/out"
  exit 1
fi
