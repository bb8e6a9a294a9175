#!/bin/sh
# Creates the build's own Wine prefixes (code page 1252, and 932 with a
# private ja_JP.UTF-8 locale) once, before tests run in parallel in them.
set -eu
build=$(cd "$1" && pwd)
if [ ! -d "$build/locale/ja_JP.UTF-8" ]; then
  mkdir -p "$build/locale"
  localedef -i ja_JP -f UTF-8 "$build/locale/ja_JP.UTF-8" 2>/dev/null || true
  [ -d "$build/locale/ja_JP.UTF-8" ] || { echo "prepare-wine: cannot build the ja_JP.UTF-8 locale" >&2; exit 1; }
fi
for cp in 1252 932; do
  if [ "$cp" = 932 ]; then prefix="$build/wineprefix-932"; else prefix="$build/wineprefix"; fi
  if [ ! -f "$prefix/.ready" ]; then
    echo "prepare-wine: creating the Wine prefix for code page $cp"
    WINE_CODEPAGE=$cp "$build/wine-run" wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w || true
    [ -f "$prefix/system.reg" ] || { echo "prepare-wine: Wine could not create $prefix" >&2; exit 1; }
    touch "$prefix/.ready"
  fi
done
