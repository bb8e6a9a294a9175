#!/bin/sh
# The trace report against the log analyzers users of other databases pick:
# tracereport natively and under Wine on a generated trace, pgbadger on a
# PostgreSQL log and pt-query-digest on a MySQL slow log, both generated with
# the same statements and count; then --jobs 4 on four files against one job.
# Prints MB/s, statements/s and peak memory of each, and the ratios.
#   sh bench/tracereport.sh BUILD [--long | --quick]
#     (100 MB trace; --long 1 GB; --quick 8 MB, a check that it runs)
set -eu
build=$(cd "${1:-build}" && pwd)
mb=100
case "${2:-}" in --long) mb=1024 ;; --quick) mb=8 ;; esac
host="$build/host/bin"
for f in "$host/tracereport" "$host/tracereport_generate" "$build/bin/tracereport.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench: $f is missing (make bench builds it)" >&2; exit 1; }
done
work="$build/bench-tracereport"
rm -rf "$work"
mkdir -p "$work"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

echo "generating a trace of $mb MB and the same statements as a PostgreSQL and a MySQL slow log ..."
statements=$("$host/tracereport_generate" "$mb" "$work/one")
quarter=$((mb / 4))
"$host/tracereport_generate" "$quarter" "$work/four" 4 > /dev/null
rm -f "$work/four.postgresql.log" "$work/four.slow.log"

# measure NAME FILE COMMAND...: the best of three runs (one for the slow
# analyzers), as "name seconds peak-KB bytes".
measure() {
  name=$1; file=$2; shift 2
  runs=3
  case "$name" in pgbadger|pt-query-digest) runs=1 ;; esac
  best=""; peak=0
  i=0
  while [ $i -lt $runs ]; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out.$name" 2> "$work/err.$name" \
      || { echo "bench: $name failed:"; tail -5 "$work/err.$name"; exit 1; }
    s=$(tail -n 1 "$work/time" | cut -d' ' -f1); k=$(tail -n 1 "$work/time" | cut -d' ' -f2)
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
    [ "$k" -gt "$peak" ] && peak=$k
    i=$((i + 1))
  done
  echo "$name $best $peak $(stat -c %s "$file")" >> "$work/results"
}

: > "$work/results"
measure tracereport "$work/one.trace" "$host/tracereport" "$work/one.trace"
WINEDEBUG=-all "$build/wine-run" "$build/bin/tracereport.exe" --help > /dev/null 2>&1 || true  # the Wine server up
measure tracereport.exe "$work/one.trace" "$build/wine-run" "$build/bin/tracereport.exe" "$(winpath "$work/one.trace")"
if command -v pgbadger > /dev/null; then
  measure pgbadger "$work/one.postgresql.log" pgbadger -q -j 1 -f stderr -p '%t [%p]: [%l-1] user=%u,db=%d ' \
    -o "$work/pgbadger.html" "$work/one.postgresql.log"
else
  echo "bench: pgbadger is missing (tools/setup.sh bench installs it)"
fi
if command -v pt-query-digest > /dev/null; then
  measure pt-query-digest "$work/one.slow.log" pt-query-digest "$work/one.slow.log"
else
  echo "bench: pt-query-digest is missing (tools/setup.sh bench installs it)"
fi
measure jobs1 "$work/four.1.trace" "$host/tracereport" --jobs 1 "$work/four.1.trace" "$work/four.2.trace" \
  "$work/four.3.trace" "$work/four.4.trace"
measure jobs4 "$work/four.1.trace" "$host/tracereport" --jobs 4 "$work/four.1.trace" "$work/four.2.trace" \
  "$work/four.3.trace" "$work/four.4.trace"
grep -q "^tracereport: 1 file" "$work/out.tracereport" || { echo "bench: the report is not what was expected"; exit 1; }

echo
echo "== Reading $statements statements: tracereport ($mb MB trace) against pgbadger and pt-query-digest (same statements)"
awk -v n="$statements" -v four="$(($(stat -c %s "$work/four.1.trace") * 4))" '
  { name[NR] = $1; sec[NR] = $2 < 0.01 ? 0.01 : $2; kb[NR] = $3; bytes[NR] = $4; idx[$1] = NR }
  END {
    printf "%-17s %10s %10s %8s %14s %10s\n", "tool", "input MB", "seconds", "MB/s", "statements/s", "peak MB"
    for (i = 1; i <= NR; ++i) {
      if (name[i] ~ /^jobs/) continue
      mbs[i] = bytes[i] / 1048576 / sec[i]; sps[i] = n / sec[i]
      printf "%-17s %10.1f %10.2f %8.1f %14.0f %10.1f\n", name[i], bytes[i] / 1048576, sec[i], mbs[i], sps[i], kb[i] / 1024
    }
    t = idx["tracereport"]; w = idx["tracereport.exe"]
    printf "\nratios (statements/s):"
    if ("pgbadger" in idx) printf "  tracereport/pgbadger %.0f", sps[t] / sps[idx["pgbadger"]]
    if ("pt-query-digest" in idx) printf "  tracereport/pt-query-digest %.0f", sps[t] / sps[idx["pt-query-digest"]]
    printf "  under Wine/native %.2f\n", sps[w] / sps[t]
    j1 = idx["jobs1"]; j4 = idx["jobs4"]
    printf "--jobs 4 on 4 files of %.1f MB: %.2f s against %.2f s with one job: %.2f times (%.1f MB/s), peak %.1f MB\n",
      four / 4 / 1048576, sec[j4], sec[j1], sec[j1] / sec[j4], four / 1048576 / sec[j4], kb[j4] / 1024
    printf "goals: >= 200 MB/s natively (%s), >= 100 MB/s under Wine (%s), peak <= 64 MB (%s), --jobs 4 >= 3 times (%s)\n",
      ((mbs[t] >= 200) ? "met" : "not met"), ((mbs[w] >= 100) ? "met" : "not met"),
      ((kb[t] <= 65536 && kb[w] <= 65536) ? "met" : "not met"), ((sec[j1] / sec[j4] >= 3) ? "met" : "not met")
  }' "$work/results"
rm -f "$work"/*.trace "$work"/*.log
