#!/usr/bin/env bash
# Lays out an installation medium in DIR: the launcher `install` and the medium's readme at the
# top; under kestrune/I386 the programs, library and shared files (make install), their readme
# and `setup`, which makes an installation from them.
#
#   scripts/make-medium.sh DIR          BUILD names the build directory (build by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if (( $# != 1 )); then
  echo "usage: scripts/make-medium.sh DIR" >&2
  exit 2
fi
mkdir -p "$1"
medium="$(cd "$1" && pwd)"
build="${BUILD:-build}"
[[ "$build" == /* ]] || build="$root/$build"
product="$medium/kestrune/I386"

make -C "$root" install BUILD="$build" PREFIX="$product"
install -m 755 "$build/bin/install" "$medium/install"
install -m 644 "$root/data/launcher/readme.txt" "$medium/readme.txt"
install -m 644 "$root/data/launcher/kestrune-readme.txt" "$product/readme.txt"
install -m 755 "$root/data/launcher/setup" "$product/setup"
echo "The medium is in $medium: run $medium/install under X."
