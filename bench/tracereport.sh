#!/bin/sh
# The trace report against the log analyzers users of other databases pick,
# on two shapes of trace side by side: short lines as the demo writes them
# (7 connections, about 5 statements and 15 requests a KiB) and long
# statements with their columns and rows (16 connections, about 2,200
# statements a MB). For each: tracereport natively (one job, and --jobs 8)
# and under Wine, pgbadger on a PostgreSQL log and pt-query-digest on a MySQL
# slow log generated with the same statements, and wc -l over the trace as
# the floor that reading costs; the report without its findings (their
# cost); MB/s, requests/s, statements/s, peak memory
# and the ratios, each beside its goal. Then, on one large file of short
# lines in the form the driver writes today (tracereport_generate --tagged:
# tags of a process id and a block address, connections interleaved, a time
# on a line of its own tag when another connection's line came first), --jobs
# 8 against one job and a second run with --state after an append of the
# same form, where the report supports them (from its --help). The large
# file holds the statements of its size in the older form, so about a fifth
# more bytes. The two shapes' traces stay in the older form. Figures are
# printed, never asserted.
#   sh bench/tracereport.sh BUILD [--long | --quick]
#     (each trace 100 MB and the large file 1 GB; --long 1 GB traces;
#     --quick 8 MB and 32 MB, a check that it runs)
# Sizes by environment: TRACEREPORT_BENCH_MB (each shape's trace),
# TRACEREPORT_BENCH_BIG_MB (the large file), TRACEREPORT_BENCH_LOG_STATEMENTS
# (statements in the analyzers' logs: they are slow, and their rate is
# measured on the first N statements of the same sequence).
set -eu
build=$(cd "${1:-build}" && pwd)
mb=100
big=1024
logged=20000
case "${2:-}" in --long) mb=1024 ;; --quick) mb=8 big=32 logged=2000 ;; esac
mb=${TRACEREPORT_BENCH_MB:-$mb}
big=${TRACEREPORT_BENCH_BIG_MB:-$big}
logged=${TRACEREPORT_BENCH_LOG_STATEMENTS:-$logged}
host="$build/host/bin"
for f in "$host/tracereport" "$host/tracereport_generate" "$build/bin/tracereport.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench: $f is missing (make bench builds it)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (tools/setup.sh bench installs it)" >&2; exit 1; }
work="$build/bench-tracereport"
rm -rf "$work"
mkdir -p "$work"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
results="$work/results"
: > "$results"

# measure KEY RUNS COMMAND...: the best time of RUNS runs and the largest
# peak memory, as "KEY seconds peak-KB" in the results. Other programs may
# run on the machine at the same time: the best of a few runs is the one
# they disturbed least.
measure() {
  key=$1; runs=$2; shift 2
  best=""; peak=0; i=0
  while [ $i -lt "$runs" ]; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out.$key" 2> "$work/err.$key" \
      || { echo "bench: $key failed:"; tail -5 "$work/err.$key"; exit 1; }
    s=$(tail -n 1 "$work/time" | cut -d' ' -f1); k=$(tail -n 1 "$work/time" | cut -d' ' -f2)
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
    [ "$k" -gt "$peak" ] && peak=$k
    i=$((i + 1))
  done
  echo "$key $best $peak" >> "$results"
}
# note KEY VALUE: a figure for the table.
note() { echo "$1 $2" >> "$results"; }

help=$("$host/tracereport" --help 2>&1 || true)
WINEDEBUG=-all "$build/wine-run" "$build/bin/tracereport.exe" --help > /dev/null 2>&1 || true  # the Wine server up
measure wine.start 3 "$build/wine-run" "$build/bin/tracereport.exe" --help

# The analyzers' start, on logs of one statement: not counted in their rate,
# which is that of a log of any size.
printf '#!/bin/sh\nexec pgbadger -q -j 1 -f stderr -p "%%t [%%p]: [%%l-1] user=%%u,db=%%d " -o "%s" "$1"\n' \
  "$work/pgbadger.html" > "$work/pgbadger.sh"
"$host/tracereport_generate" --short --logs 1 1 "$work/one" > /dev/null
if command -v pgbadger > /dev/null; then measure pgbadger.start 2 sh "$work/pgbadger.sh" "$work/one.postgresql.log"; fi
if command -v pt-query-digest > /dev/null; then measure ptqd.start 2 pt-query-digest "$work/one.slow.log"; fi

for shape in short long; do
  flag=""; connections=16
  [ "$shape" = short ] && flag=--short connections=7
  echo "generating the $shape shape: a trace of $mb MB, and the first $logged statements as a PostgreSQL and a MySQL slow log ..."
  # shellcheck disable=SC2086
  set -- $("$host/tracereport_generate" $flag --logs "$logged" "$mb" "$work/$shape")
  trace="$work/$shape.trace"
  note "$shape.statements" "$1"; note "$shape.requests" "$2"; note "$shape.connections" $connections
  note "$shape.bytes" "$(stat -c %s "$trace")"; note "$shape.logged" "$logged"
  measure "$shape.wc" 3 wc -l "$trace"
  measure "$shape.native" 3 "$host/tracereport" "$trace"
  grep -q "^tracereport: 1 file" "$work/out.$shape.native" || { echo "bench: the report is not what was expected"; exit 1; }
  measure "$shape.nofind" 3 env TRACEREPORT_BENCH_NO_FINDINGS=1 "$host/tracereport" "$trace"
  measure "$shape.jobs8" 1 "$host/tracereport" --jobs 8 "$trace"
  measure "$shape.wine" 3 "$build/wine-run" "$build/bin/tracereport.exe" "$(winpath "$trace")"
  if command -v pgbadger > /dev/null; then
    measure "$shape.pgbadger" 2 sh "$work/pgbadger.sh" "$work/$shape.postgresql.log"
  else
    echo "bench: pgbadger is missing (tools/setup.sh bench installs it)"
  fi
  if command -v pt-query-digest > /dev/null; then
    measure "$shape.ptqd" 2 pt-query-digest "$work/$shape.slow.log"
  else
    echo "bench: pt-query-digest is missing (tools/setup.sh bench installs it)"
  fi
  rm -f "$trace" "$work/$shape.postgresql.log" "$work/$shape.slow.log"
done

# One large file: --jobs 8 against one job, where --jobs reads parts of one
# file (its --help no longer says it reads files at once), and --jobs 4;
# and --state.
jobs_line=$(printf '%s\n' "$help" | grep -e '--jobs' | tr -s ' ' | sed 's/^ //' || true)
jobs_one_file=no
if [ -n "$jobs_line" ] && ! printf '%s\n' "$jobs_line" | grep -q 'files at once'; then jobs_one_file=yes; fi
state=no
printf '%s\n' "$help" | grep -q -e '--state' && state=yes
bigfile="$work/big.trace"
if [ $jobs_one_file = yes ] || [ $state = yes ]; then
  echo "generating a trace of $big MB of short lines, tagged by process as the driver writes today ..."
  "$host/tracereport_generate" --short --tagged --logs 1 "$big" "$work/big" > /dev/null
  note big.bytes "$(stat -c %s "$bigfile")"
fi
if [ $jobs_one_file = yes ]; then
  measure big.jobs1 1 "$host/tracereport" "$bigfile"
  measure big.jobs4 1 "$host/tracereport" --jobs 4 "$bigfile"
  measure big.jobs8 1 "$host/tracereport" --jobs 8 "$bigfile"
fi
if [ $state = yes ]; then
  "$host/tracereport_generate" --short --tagged --logs 1 1 "$work/append" > /dev/null
  rm -f "$work/state"
  measure big.state1 1 "$host/tracereport" --state "$work/state" "$bigfile"
  cat "$work/append.trace" >> "$bigfile"
  measure big.state2 1 "$host/tracereport" --state "$work/state" "$bigfile"
  note big.appended "$(stat -c %s "$work/append.trace")"
fi
rm -f "$work"/*.trace "$work"/*.log "$work/state" "$work/pgbadger.sh"

echo
echo "== The report on two shapes of trace: tracereport against pgbadger and pt-query-digest (same statements)"
awk -v jobsline="$jobs_line" -v jobsok=$jobs_one_file -v stateok=$state -v big="$big" '
  { v[$1] = $2; if (NF > 2) kb[$1] = $3 }
  function sec(k) { return v[k] < 0.01 ? 0.01 : v[k] }
  function after(k, start) { return v[k] - v[start] < 0.01 ? 0.01 : v[k] - v[start] }
  function row(label, a, b, goal) { printf "%-40s %-22s %-22s %s\n", label, a, b, goal }
  function met(ok) { return ok ? "met" : "NOT met" }
  function has(k) { return k in v }
  END {
    split("short long", shapes, " ")
    for (i = 1; i <= 2; ++i) {
      s = shapes[i]
      mbytes[s] = v[s ".bytes"] / 1048576; n[s] = v[s ".statements"]; r[s] = v[s ".requests"]
      nat[s] = n[s] / sec(s ".native"); win[s] = n[s] / sec(s ".wine")
      pg[s] = has(s ".pgbadger") ? v[s ".logged"] / after(s ".pgbadger", "pgbadger.start") : 0
      pt[s] = has(s ".ptqd") ? v[s ".logged"] / after(s ".ptqd", "ptqd.start") : 0
    }
    row("", "short lines", "long statements", "goal")
    row("trace", sprintf("%.1f MB", mbytes["short"]), sprintf("%.1f MB", mbytes["long"]), "")
    row("statements, requests a KiB", sprintf("%.2f, %.2f", n["short"] / mbytes["short"] / 1024, r["short"] / mbytes["short"] / 1024),
      sprintf("%.2f, %.2f", n["long"] / mbytes["long"] / 1024, r["long"] / mbytes["long"] / 1024), "")
    row("statements (connections)", sprintf("%d (%d)", n["short"], v["short.connections"]),
      sprintf("%d (%d)", n["long"], v["long.connections"]), "")
    for (i = 1; i <= 2; ++i) { s = shapes[i]; c[s] = sprintf("%.2f s %.0f MB/s", sec(s ".wc"), mbytes[s] / sec(s ".wc")) }
    row("wc -l, the floor of reading", c["short"], c["long"], "")
    for (i = 1; i <= 2; ++i) { s = shapes[i]; c[s] = sprintf("%.2f s %.1f MB/s", sec(s ".native"), mbytes[s] / sec(s ".native")) }
    row("tracereport natively, one job", c["short"], c["long"], "")
    row("  requests/s", sprintf("%.0f", r["short"] / sec("short.native")), sprintf("%.0f", r["long"] / sec("long.native")), "")
    row("  statements/s", sprintf("%.0f", nat["short"]), sprintf("%.0f", nat["long"]), "")
    for (i = 1; i <= 2; ++i) { s = shapes[i]; fc[s] = sec(s ".native") / sec(s ".nofind") - 1
      c[s] = sprintf("%.2f s without, %+.1f%%", sec(s ".nofind"), 100 * fc[s]) }
    row("  without the findings, their cost", c["short"], c["long"], "<= 10% slower: " met(fc["short"] <= 0.10 && fc["long"] <= 0.10))
    for (i = 1; i <= 2; ++i) { s = shapes[i]; c[s] = sprintf("%.2f s %.1f MB/s", sec(s ".wine"), mbytes[s] / sec(s ".wine")) }
    row("tracereport.exe under Wine", c["short"], c["long"], sprintf("(of which %.2f s its start)", sec("wine.start")))
    row("  requests/s", sprintf("%.0f", r["short"] / sec("short.wine")), sprintf("%.0f", r["long"] / sec("long.wine")), "")
    row("  statements/s", sprintf("%.0f", win["short"]), sprintf("%.0f", win["long"]), "")
    ws = win["short"] / nat["short"]; wl = win["long"] / nat["long"]
    row("  Wine / native", sprintf("%.2f", ws), sprintf("%.2f", wl), ">= 0.5: " met(ws >= 0.5 && wl >= 0.5))
    if (pg["short"] > 0) {
      row(sprintf("pgbadger (first %d statements)", v["short.logged"]), sprintf("%.0f statements/s", pg["short"]),
        sprintf("%.0f statements/s", pg["long"]), sprintf("(its start, %.2f s, not counted)", v["pgbadger.start"]))
      row("  tracereport / pgbadger", sprintf("%.0f times", nat["short"] / pg["short"]), sprintf("%.0f times", nat["long"] / pg["long"]), "")
    }
    if (pt["short"] > 0) {
      row(sprintf("pt-query-digest (first %d statements)", v["short.logged"]), sprintf("%.0f statements/s", pt["short"]),
        sprintf("%.0f statements/s", pt["long"]), sprintf("(its start, %.2f s, not counted)", v["ptqd.start"]))
      qs = nat["short"] / pt["short"]; ql = nat["long"] / pt["long"]
      row("  tracereport / pt-query-digest", sprintf("%.0f times", qs), sprintf("%.0f times", ql),
        ">= 100 short: " met(qs >= 100) ", >= 150 long: " met(ql >= 150))
    }
    m1 = kb["short.native"] > kb["long.native"] ? kb["short.native"] : kb["long.native"]
    m8 = kb["short.jobs8"] > kb["long.jobs8"] ? kb["short.jobs8"] : kb["long.jobs8"]
    row("peak memory, one job", sprintf("%.1f MB", kb["short.native"] / 1024), sprintf("%.1f MB", kb["long.native"] / 1024),
      "<= 64 MB: " met(m1 <= 65536))
    row("peak memory, --jobs 8", sprintf("%.1f MB (%.2f s)", kb["short.jobs8"] / 1024, sec("short.jobs8")),
      sprintf("%.1f MB (%.2f s)", kb["long.jobs8"] / 1024, sec("long.jobs8")), "<= 64 MB: " met(m8 <= 65536))
    row("peak memory under Wine (wine-run)", sprintf("%.1f MB", kb["short.wine"] / 1024), sprintf("%.1f MB", kb["long.wine"] / 1024), "")
    printf "\n"
    if (jobsok == "yes") {
      b = v["big.bytes"] / 1048576; x = sec("big.jobs1") / sec("big.jobs8")
      printf "--jobs 8 on one file of %.0f MB (short lines, tagged by process): %.2f s against %.2f s with one job: %.2f times (%.0f MB/s), peak %.1f MB; goal >= 5 times: %s\n",
        b, sec("big.jobs8"), sec("big.jobs1"), x, b / sec("big.jobs8"), kb["big.jobs8"] / 1024, met(x >= 5)
      x4 = sec("big.jobs1") / sec("big.jobs4")
      printf "--jobs 4 on the same file: %.2f s: %.2f times one job (%.0f MB/s), peak %.1f MB; goal >= 3 times: %s\n",
        sec("big.jobs4"), x4, b / sec("big.jobs4"), kb["big.jobs4"] / 1024, met(x4 >= 3)
      printf "one job on the same file: %.0f MB/s, peak %.1f MB\n", b / sec("big.jobs1"), kb["big.jobs1"] / 1024
    } else {
      printf "--jobs 8 on one file of %d MB: not supported yet (tracereport --help: \"%s\"); goal >= 5 times one job\n", big, jobsline
    }
    if (stateok == "yes") {
      printf "incremental, --state FILE (the same tagged file): first run over %.0f MB %.2f s; after appending %.1f MB the second run %.3f s (peak %.1f MB); goal well under 1 s (below 0.1 s): %s\n",
        v["big.bytes"] / 1048576, sec("big.state1"), v["big.appended"] / 1048576, v["big.state2"], kb["big.state2"] / 1024, met(v["big.state2"] < 0.1)
    } else {
      printf "incremental, --state FILE (first run over %d MB, append 1 MB, second run): not supported yet (no --state in tracereport --help); goal well under 1 s (below 0.1 s)\n", big
    }
  }' "$results"
