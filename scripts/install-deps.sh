#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing, and says which.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$here/packages.txt"
(( ${#missing[@]} == 0 )) && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=""
(( EUID != 0 )) && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
