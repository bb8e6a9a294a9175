#!/bin/sh
# make bench: runs the benchmarks of a build and prints their tables.
#   sh bench/run.sh [build folder] [--quick]
# The figures of one session are taken with the program and its Wine server
# on one CPU: every append is two round trips to the server, and between
# CPUs each costs a wake-up whose time varies far more than the trace
# driver's own work. The sessions run on one CPU too, then on all of them,
# to run truly at once. The multibyte helpers run in code page 932.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
cd "$build/bin"

pin=""
if command -v taskset >/dev/null 2>&1; then
  pin="taskset -c $(($(nproc) - 1))"
fi
# A server still running (from the build, say) keeps the CPUs it had: wait
# for it to end, so that each run below starts its own.
quiet_server() { WINE_CODEPAGE=$1 "$build/wine-run" wineserver -w 2>/dev/null || true; }

echo "== Trace cost: traced requests against the file I/O they cannot avoid (code page 1252)"
quiet_server 1252
WINE_CODEPAGE=1252 $pin "$build/wine-run" ./qvtrc90_bench.exe single "$@"
quiet_server 1252
WINE_CODEPAGE=1252 $pin "$build/wine-run" ./qvtrc90_bench.exe sessions "$@"
quiet_server 1252
WINE_CODEPAGE=1252 "$build/wine-run" ./qvtrc90_bench.exe sessions "$@"
echo
echo "== Multibyte helpers against the C library (code page 932)"
quiet_server 932
WINE_CODEPAGE=932 $pin "$build/wine-run" ./mbstring_bench.exe "$@"
echo
sh "$here/tracereport.sh" "$build" "$@"
