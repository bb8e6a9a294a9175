#!/bin/sh
# Runs the README's command blocks that a line "<!-- tests/readme runs this
# block -->" marks, as written, one after the other in one shell from the
# checkout's top folder, as a new user without a display would: packing
# into build/myapp, running the packed program in build/wineprefix-myapp,
# reading its trace. Then checks what they printed and wrote.
# Usage: readme_test.sh SOURCE BUILD
# Exits 77 (skipped) when BUILD is not SOURCE/build, the folder the README's
# commands name.
set -eu
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
fail() { printf '%s\n' "$out" >&2; printf 'readme_test: %s\n' "$*" >&2; exit 1; }
out=""
if [ ! -d "$source/build" ] || [ "$(cd "$source/build" && pwd -P)" != "$(cd "$build" && pwd -P)" ]; then
  echo "readme_test: the README's commands name build/, and this build is $build"
  exit 77
fi

# The blocks, marked in the README.
script=$(mktemp)
log=$(mktemp)
trap 'rm -f "$script" "$log"' EXIT
awk '
  /^<!-- tests\/readme runs this block -->$/ { marked = 1; next }
  marked && /^```sh$/ { inside = 1; marked = 0; blocks++; next }
  inside && /^```$/ { inside = 0; next }
  inside { print }
  END { if (blocks < 4) exit 1 }
' "$source/README.md" > "$script" || fail "fewer than 4 marked blocks in README.md"

# Anew, as for a new user: no packed program and no prefix of the steps yet.
prefix="$build/wineprefix-myapp"
[ -d "$prefix" ] && WINE_RUN_PREFIX="$prefix" timeout 30 "$build/wine-run" wineserver -k 2>/dev/null || true
rm -rf "$build/myapp" "$prefix"

cd "$source"
set +e
env -u DISPLAY -u WINE_RUN_PREFIX -u QVVM90_CONNECT -u QVVM90_TABLE_PREFIX -u QVVM90_BOXES -u QVVM90_REPORT \
    -u QVVM90_RESULT -u MAKEFLAGS -u MFLAGS -u MAKELEVEL timeout 500 sh -eu "$script" > "$log" 2>&1
code=$?
set -e
out=$(tr -d '\r' < "$log")
[ "$code" -eq 0 ] || fail "the README's commands failed with $code"
WINE_RUN_PREFIX="$prefix" timeout 30 "$build/wine-run" wineserver -w || true

# expect TEXT COUNT: TEXT is a whole line of the output COUNT times.
expect() {
  n=$(printf '%s\n' "$out" | grep -cxF -- "$1" || true)
  [ "$n" -eq "$2" ] || fail "expected the line \"$1\" $2 times, found it $n times"
}
expect "exit code 0" 2
expect 'Database Trace: Database Trace is Enabled. Output will be written to file C:\trace.log' 1
printf '%s\n' "$out" | grep -q '^apppack: wrote build/myapp/app.exe: image of ' || fail "apppack did not write app.exe"
printf '%s\n' "$out" | grep -q '^apppack: wrote build/myapp/copy.exe: image of ' || fail "apppack did not write copy.exe"
printf '%s\n' "$out" | grep -q '^entry = app.exe$' || fail "inspect did not print the entry"
grep -qx 'entry = app.exe' "$build/myapp/my.app" || fail "my.app is not the inspected description"
printf '%s\n' "$out" | grep -q '): CONNECT TO TRACE ODBC:$' || fail "the trace's head is not shown"
printf '%s\n' "$out" | grep -qF "DBPARM=ConnectString='DRIVER=SQLite3;Database=$source/build/myapp/orders.db'" ||
  fail "the session did not connect to build/myapp/orders.db"
n=$(printf '%s\n' "$out" | grep -c '^tracereport: 1 file, 1 session, 1 connection (0 open), ' || true)
[ "$n" -eq 2 ] || fail "the native and the Windows tracereport did not both read the trace ($n reports)"
[ -s "$build/myapp/orders.db" ] || fail "no database build/myapp/orders.db"
trace="$prefix/drive_c/trace.log"
[ "$(grep -c 'CONNECT TO TRACE ODBC' "$trace")" -eq 1 ] || fail "$trace holds other than one traced connection"
echo "readme_test: the README's marked blocks ran as written"
