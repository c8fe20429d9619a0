#!/bin/sh
# make run: opens the shell in the DEMO account of the default installation, making the
# installation first when there is none. An installation that exists is never touched.
set -e
bin="$1/bin"
if [ -n "$ZEHOME" ]; then
  home="$ZEHOME"
elif [ -n "$XDG_DATA_HOME" ]; then
  home="$XDG_DATA_HOME/kestrune"
elif [ -n "$HOME" ]; then
  home="$HOME/.local/share/kestrune"
else
  echo "make run: set ZEHOME (or HOME) to say where the installation lives" >&2
  exit 1
fi
if [ ! -e "$home/.zeconfig" ]; then
  if [ -e "$home" ] && [ -n "$(ls -A "$home" 2>/dev/null)" ]; then
    echo "make run: $home is not empty and holds no installation; set ZEHOME to another directory" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$home")"
  "$bin/zeadmin" init "$home"
fi
if [ ! -d "$home/accounts/DEMO" ]; then
  echo "make run: the installation in $home has no DEMO account" >&2
  exit 1
fi
ZEHOME="$home" exec "$bin/zesh" -a "$home/accounts/DEMO"
