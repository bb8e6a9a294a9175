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
echo "== The real workload: prepare with one bound value, execute, fetch, close, against SQLite through ODBC"
odbc_dir="$build/bench-odbc"
rm -rf "$odbc_dir"
mkdir -p "$odbc_dir/trace-on" "$odbc_dir/trace-off"
# unixODBC's own trace, on for one run only: a private copy of the driver
# list with an [ODBC] section in front, named by ODBCSYSINI.
for mode in on off; do
  if [ "$mode" = on ]; then flag=Yes; else flag=No; fi
  { printf '[ODBC]\nTrace=%s\nTraceFile=%s\n\n' "$flag" "$odbc_dir/unixodbc-trace.log"; cat /etc/odbcinst.ini; } \
    > "$odbc_dir/trace-$mode/odbcinst.ini"
done
loops=2000
reps=3
case " $* " in *" --quick "*) loops=100; reps=1 ;; esac
database="$odbc_dir/bench.db"
quiet_server 1252
dbi=$(ODBCSYSINI="$odbc_dir/trace-off" WINE_CODEPAGE=1252 $pin "$build/wine-run" ./odbc_bench.exe dbi "$database" $loops $reps)
quiet_server 1252
plain=$(ODBCSYSINI="$odbc_dir/trace-off" WINE_CODEPAGE=1252 $pin "$build/wine-run" ./odbc_bench.exe direct "$database" $loops $reps)
quiet_server 1252
rm -f "$odbc_dir/unixodbc-trace.log"
traced=$(ODBCSYSINI="$odbc_dir/trace-on" WINE_CODEPAGE=1252 $pin "$build/wine-run" ./odbc_bench.exe direct "$database" $loops $reps)
trace_bytes=$(stat -c %s "$odbc_dir/unixodbc-trace.log" 2>/dev/null || echo 0)
# the direct runs do their loops reps times and a tenth once more to warm up
echo "$dbi $plain $traced $trace_bytes $loops $reps" | awk '
  $1 != "dbi" || $7 != "direct" || $10 != "direct" { print "error: a run of odbc_bench failed"; exit 1 }
  {
    a = $2; b = $3; req = $4; bbytes = $5; floor = $6; c0 = $8; calls = $9; c1 = $11
    loops = $14 * $15 + int($14 / 10) + 1; cbytes = $13 / loops
    ours = b - a; theirs = c1 - c0
    printf "\n%-44s %9s %9s %9s %9s\n", "loop (us, medians of " $15 " runs of " $14 " loops)", "us/loop", "added", "added", "trace"
    printf "%-44s %9s %9s %9s %9s\n", "", "", "us/loop", "us/req", "B/loop"
    printf "%-44s %9.1f %9s %9s %9s\n", "(a) requests through dbiodbc, untraced", a, "-", "-", "-"
    printf "%-44s %9.1f %9.1f %9.2f %9.0f   (%d requests)\n", "(b) the same, traced by QVTRC90", b, ours, ours / req, bbytes, req
    printf "%-44s %9.1f %9s %9s %9s\n", "(c) the loop straight on ODBC, no trace", c0, "-", "-", "-"
    printf "%-44s %9.1f %9.1f %9.2f %9.0f   (%d ODBC calls)\n", "(c) the same, unixODBC trace on", c1, theirs, theirs / calls, cbytes, calls
    ratio = theirs > 0 ? ours / theirs : 0
    printf "\nour added cost / unixODBC trace added cost: %.2f (goal: at most 0.50) %s\n", ratio, (ratio <= 0.5 ? "met" : "NOT met")
    printf "of our %.1f us added per loop, %.1f us (%.0f%%) is the trace file serialization alone:\n", ours, floor, (ours > 0 ? 100 * floor / ours : 0)
    printf "%d locked appends (lock, move to the end, write, unlock) of the same bytes, %.1f us each;\n", 2 * req, floor / (2 * req)
    printf "the rest, %.1f us, is the trace driver formatting %d requests.\n", ours - floor, req
  }'
rm -rf "$odbc_dir"
echo
sh "$here/tracereport.sh" "$build" "$@"
