#!/usr/bin/env bash
# Installs the library and its header into a scratch prefix, builds the embedding example and
# the program of failing sentences against them alone, and runs them in a new installation.
#   run.sh BUILD_DIR SOURCE_DIR SANITIZE
set -euo pipefail
build="$1" source="$2" sanitize="${3:-OFF}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
flags=()
case "$sanitize" in ON | on | TRUE | true | 1) flags=(-fsanitize=address,undefined) ;; esac
for program in "$source/examples/embed/main.cpp:pets" "$source/tests/embed/failures.cc:failures"; do
  c++ -std=c++20 "${flags[@]}" -I"$scratch/prefix/include" "${program%%:*}" \
    -L"$scratch/prefix/lib" -lkestrune -Wl,-rpath,"$scratch/prefix/lib" -o "$scratch/${program##*:}"
done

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

# Each failed sentence answers the number of the message it ended with; one that ran answers 0.
PATH="$scratch/prefix/bin:$PATH" ZEHOME="$scratch/home" "$scratch/failures" > /dev/null 2> "$scratch/codes"
expected="CREATE.FILE BIRDS: 0
LSIT: 20047
LIST NOPE: 950752
SELECT NOPE FROM BIRDS;: 950757
CREATE.FILE BIRDS: -1
COUNT BIRDS: 0"
# (create.file says on standard error too why it refused.)
if [[ "$(grep -v '^create.file:' "$scratch/codes")" != "$expected" ]]; then
  echo "the failing sentences answered:"
  cat "$scratch/codes"
  exit 1
fi

# Without an installation the session is refused with what to do.
mkdir "$scratch/none"
if HOME="$scratch/none" ZEHOME= "$scratch/failures" > /dev/null 2> "$scratch/refused"; then
  echo "a session started without an installation"
  exit 1
fi
if ! grep -q "^failures: no Kestrune installation was found in $scratch/none/.local/share/kestrune (ZEHOME is not set): set ZEHOME" "$scratch/refused"; then
  echo "the session without an installation said:"
  cat "$scratch/refused"
  exit 1
fi
