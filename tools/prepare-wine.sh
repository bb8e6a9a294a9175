#!/bin/sh
# Creates Wine prefixes once, through the build's wine-run:
#   prepare-wine.sh BUILD           the build's own prefixes (code page 1252,
#                                   and 932 with a private ja_JP.UTF-8 locale),
#                                   before tests run in parallel in them
#   prepare-wine.sh BUILD PREFIX    the prefix PREFIX (code page 1252)
# Every wait is bounded in time; no window ever opens.
set -eu
build=$(cd "$1" && pwd)

# prepare PREFIX CODEPAGE
prepare() {
  if [ ! -f "$1/.ready" ]; then
    echo "prepare-wine: creating the Wine prefix $1 for code page $2"
    WINE_RUN_PREFIX="$1" WINE_CODEPAGE=$2 env -u DISPLAY timeout 600 "$build/wine-run" wineboot -i >/dev/null 2>&1 || true
    WINE_RUN_PREFIX="$1" WINE_CODEPAGE=$2 timeout 60 "$build/wine-run" wineserver -w || true
    [ -f "$1/system.reg" ] || { echo "prepare-wine: Wine could not create $1" >&2; exit 1; }
    touch "$1/.ready"
  fi
}

if [ $# -ge 2 ]; then
  prepare "$2" 1252
  exit 0
fi
if [ ! -d "$build/locale/ja_JP.UTF-8" ]; then
  mkdir -p "$build/locale"
  localedef -i ja_JP -f UTF-8 "$build/locale/ja_JP.UTF-8" 2>/dev/null || true
  [ -d "$build/locale/ja_JP.UTF-8" ] || { echo "prepare-wine: cannot build the ja_JP.UTF-8 locale" >&2; exit 1; }
fi
prepare "$build/wineprefix" 1252
prepare "$build/wineprefix-932" 932
