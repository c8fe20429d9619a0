#!/usr/bin/env bash
# Installs the Debian packages of a list that are missing, and says which. The list is
# scripts/packages.txt unless another file is named.
#
#   scripts/install-deps.sh [LIST]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
list="${1:-$here/packages.txt}"
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$list"
(( ${#missing[@]} == 0 )) && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=""
(( EUID != 0 )) && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
