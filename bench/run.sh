#!/bin/sh
# make bench: runs the benchmarks of a build and prints their tables, each
# goal on a line of its own ("goal, ...: figure met" or "NOT met").
#   sh bench/run.sh [build folder] [--quick]
# The figures of one session are taken with the program and its Wine server
# on one CPU: on the file lock every append is two round trips to the
# server, and between CPUs each costs a wake-up whose time varies far more
# than the trace driver's own work. The sessions run on one CPU too, then on
# all of them, to run truly at once. The multibyte helpers run in code page
# 932. Then the real workload through ODBC against unixODBC's own trace, and
# the times the trace records against the clock.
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
  $1 != "dbi" || $9 != "direct" || $12 != "direct" { print "error: a run of odbc_bench failed"; exit 1 }
  {
    a = $2; b = $3; req = $4; bbytes = $5; floor = $6; bf = $7; floorf = $8
    c0 = $10; calls = $11; c1 = $13
    loops = $16 * $17 + int($16 / 10) + 1; cbytes = $15 / loops
    ours = b - a; oursf = bf - a; theirs = c1 - c0
    printf "\n%-48s %9s %9s %9s %9s\n", "loop (us, medians of " $17 " runs of " $16 " loops)", "us/loop", "added", "added", "trace"
    printf "%-48s %9s %9s %9s %9s\n", "", "", "us/loop", "us/req", "B/loop"
    printf "%-48s %9.1f %9s %9s %9s\n", "(a) requests through dbiodbc, untraced", a, "-", "-", "-"
    printf "%-48s %9.1f %9.1f %9.2f %9.0f   (%d requests)\n", "(b) the same, traced by QVTRC90, memory lock", b, ours, ours / req, bbytes, req
    printf "%-48s %9.1f %9.1f %9.2f %9.0f\n", "(b) the same, traced by QVTRC90, file lock", bf, oursf, oursf / req, bbytes
    printf "%-48s %9.1f %9s %9s %9s\n", "(c) the loop straight on ODBC, no trace", c0, "-", "-", "-"
    printf "%-48s %9.1f %9.1f %9.2f %9.0f   (%d ODBC calls)\n", "(c) the same, unixODBC trace on", c1, theirs, theirs / calls, cbytes, calls
    ratio = theirs > 0 ? ours / theirs : 0
    ratiof = theirs > 0 ? oursf / theirs : 0
    printf "\ngoal, our added cost on the memory lock / unixODBC trace added cost: %.2f (at most 0.50) %s\n", ratio, (ratio <= 0.5 ? "met" : "NOT met")
    printf "(on the file lock, for the record: %.2f)\n", ratiof
    printf "of our %.1f us added per loop on the memory lock, %.1f us (%.0f%%) is the trace file serialization alone:\n", ours, floor, (ours > 0 ? 100 * floor / ours : 0)
    printf "%d appends of the same bytes as the driver makes them, %.2f us each (on the file lock %.2f us each,\n", 2 * req, floor / (2 * req), floorf / (2 * req)
    printf "%.1f us of its %.1f); the rest, %.1f us, is the trace driver formatting %d requests.\n", floorf, oursf, ours - floor, req
  }'
echo
echo "== The trace's times against the clock: executes of a join of a few ms through dbiodbc, each traced"
echo "   (the driver times a request by the tick count; QueryPerformanceCounter around each in the benchmark)"
rounds=20
case " $* " in *" --quick "*) rounds=1 ;; esac
quiet_server 1252
bias=$(ODBCSYSINI="$odbc_dir/trace-off" WINE_CODEPAGE=1252 $pin "$build/wine-run" ./odbc_bench.exe bias "$database" $rounds)
echo "$bias" | awk '
  $1 != "bias" { print "error: the timing run of odbc_bench failed"; exit 1 }
  {
    n = $2; each = $3
    split("memory lock,file lock", road, ",")
    for (r = 1; r <= 2; r++) {
      t = $(2 + 2 * r); q = $(3 + 2 * r); ratio[r] = q > 0 ? t / q : 0
      printf "%-12s %d executes (about %.1f ms each, untraced): the trace says %6.0f ms, the counter %7.1f ms: %.3f\n", road[r] ":", n, each, t, q, ratio[r]
    }
    off = ratio[1] - 1; if (off < 0) off = -off
    printf "goal, the trace'"'"'s times within 5%% of the counter'"'"'s on the memory lock: %.3f %s (on the file lock: %.3f)\n", ratio[1], (off <= 0.05 ? "met" : "NOT met"), ratio[2]
  }'
rm -rf "$odbc_dir"
echo
sh "$here/tracereport.sh" "$build" "$@"
