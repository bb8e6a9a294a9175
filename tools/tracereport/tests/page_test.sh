#!/bin/sh
# The page in a real browser: headless Chromium opens the report of a known
# trace, with a time limit; the page must render (a screenshot is kept),
# show the figures of the JSON written with it, and log no script error.
# A second page, of a fast session (every statement 0 ms) with a long
# statement and errors that differ only in their values, must say what it
# shows: ranked by calls, the statement folded, the errors in one group.
#   page_test.sh TRACEREPORT TRACE WORK_DIR
set -eu
tool=$1
trace=$2
dir=$3
mkdir -p "$dir"
page="$dir/report.html"
json="$dir/report.json"
"$tool" --html "$page" --json "$json" --slow 5 --top 3 "$trace" > "$dir/report.txt"

browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is missing: run tools/setup.sh"; exit 1; }
profile="$dir/chromium-profile"
rm -rf "$profile"
run() {
  timeout 60 "$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
    --enable-logging=stderr --v=0 "$@" "file://${target:-$page}"
}
run --window-size=1200,2400 --screenshot="$dir/report.png" > "$dir/screenshot.log" 2>&1
[ -s "$dir/report.png" ] || { echo "no screenshot"; cat "$dir/screenshot.log"; exit 1; }
run --dump-dom > "$dir/dom.html" 2> "$dir/console.log"

if grep 'INFO:CONSOLE' "$dir/console.log" | grep -Eiq 'error|uncaught'; then
  echo "the page logged a script error:"; grep 'INFO:CONSOLE' "$dir/console.log"; exit 1
fi
# The page's own script says it found every figure filled and drew its charts.
grep -q '<title>Trace report: complete, [1-9][0-9]* charts</title>' "$dir/dom.html" \
  || { echo "the page did not complete:"; grep -o '<title>[^<]*</title>' "$dir/dom.html"; exit 1; }
# Each figure of the page equals the JSON's.
for name in files sessions connections openConnections requests statements databaseMs errors endOfRows; do
  want=$(grep -o "\"$name\":[0-9][0-9]*" "$json" | head -n 1 | cut -d: -f2)
  got=$(grep -o "data-figure=\"$name\">[0-9]*<" "$dir/dom.html" | head -n 1 | sed 's/.*>\([0-9]*\)</\1/')
  [ -n "$want" ] && [ "$want" = "$got" ] || { echo "figure $name: page '$got', JSON '$want'"; exit 1; }
done
for chart in chart-distribution chart-share chart-timeline; do
  grep -q "id=\"$chart\"" "$dir/dom.html" || { echo "chart $chart missing"; exit 1; }
done
# What the page says beside its figures: what it cut, how its scale reads,
# each error's connection, each connection's strip by user and database.
expect() {
  grep -q -- "$2" "$1" || { echo "the page $1 does not say: $2"; exit 1; }
}
expect "$dir/dom.html" '1 more statements; --top N shows more'
expect "$dir/dom.html" 'bar height: requests, on a logarithmic scale'
expect "$dir/dom.html" '>2-3</text>'
expect "$dir/dom.html" '<td class="t">(71cd58)</td>'
expect "$dir/dom.html" '>ann @ Orders</text>'
expect "$dir/dom.html" '2026-12-20 06:50 (71cd58)</text>'
expect "$dir/dom.html" '<td>186.0</td><td>186.0</td>'
expect "$dir/dom.html" '>1. select order_id, customer, region, qty, amount, order...</text>'
if grep -q 'word-break:break-all' "$dir/dom.html"; then echo "texts break inside words"; exit 1; fi

# The fast session.
fast="$dir/fast.trace"
long="SELECT $(printf 'col_%03d, ' $(seq 1 80))id FROM wide WHERE k = 1"
{
  printf '\r\n/*---------------------------------------------------*/'
  printf '\r\n/*                 12/20/2026  07:00                 */'
  printf '\r\n/*---------------------------------------------------*/'
  printf '\r\n(a1): CONNECT TO TRACE ODBC:\r\n(a1): USERID=ann\r\n(a1): DATABASE=orders'
  printf "\r\n(a1): DBPARM=ConnectString='DRIVER={PostgreSQL ANSI};Database=sales' (0 MilliSeconds)"
  printf '\r\n(a1): PREPARE:\r\n(a1): %s (0 MilliSeconds)' "$long"
  for id in 11 12 13; do
    printf '\r\n(a1): PREPARE:\r\n(a1): INSERT INTO orders (id) VALUES (%s) (0 MilliSeconds)' $id
    printf '\r\n(a1): \r\n Error -1 (rc 23505) : Key (id)=(%s) already exists.' $id
  done
  printf '\r\n(a1): DISCONNECT: (0 MilliSeconds)\r\n(a1): SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)\r\n'
} > "$fast"
"$tool" --html "$dir/fast.html" "$fast" > "$dir/fast.txt"
target="$dir/fast.html" run --dump-dom > "$dir/fast-dom.html" 2> "$dir/fast-console.log"
expect "$dir/fast-dom.html" 'Every statement took 0 ms: they are ranked by calls'
expect "$dir/fast-dom.html" 'share of the calls (every statement took 0 ms)'
expect "$dir/fast-dom.html" '>1. insert into orders (id) values (?+)</text>'
expect "$dir/fast-dom.html" '<details><summary>select col_001, col_002,'
expect "$dir/fast-dom.html" 'Key (id)=(?) already exists.<br><span class="muted">e.g. Key (id)=(11) already exists.'
expect "$dir/fast-dom.html" '<td class="t">TRACE ODBC (PostgreSQL ANSI)</td><td class="t">ann</td><td class="t">sales</td>'
expect "$dir/fast.txt" 'Statements by total time (every statement took 0 ms: ranked by calls)'

# A session of time stamps over a few seconds: the time series' caption
# fits its chart and no two labels of its axis overlap, as the browser
# lays them out (a script added to a copy of the page measures them).
stamped="$dir/stamped.trace"
{
  printf '\r\n/*---------------------------------------------------*/'
  printf '\r\n/*                 12/20/2026  13:45                 */'
  printf '\r\n/*---------------------------------------------------*/'
  printf '\r\n(a1): CONNECT TO TRACE ODBC:\r\n(a1): USERID=ann\r\n(a1): DATABASE=orders (1 MilliSeconds)'
  printf '\r\n(a1): ^ AT 2026-12-20T13:45:40.000+01:00 1000 MicroSeconds\r\n(a1): ^ PROCESS 56 app.exe'
  for s in 41 42 43 44 45 46 47; do
    printf '\r\n(a1): PREPARE:\r\n(a1): SELECT %s FROM t (2 MilliSeconds)' $s
    printf '\r\n(a1): ^ AT 2026-12-20T13:45:%s.000+01:00 2000 MicroSeconds' $s
  done
  printf '\r\n(a1): DISCONNECT: (0 MilliSeconds)\r\n(a1): SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)\r\n'
} > "$stamped"
"$tool" --html "$dir/stamped.html" "$stamped" > "$dir/stamped.txt"
sed 's|</body>|<script>(function(){var svg=document.getElementById("chart-time-series"),w=svg.getBBox?svg.width.baseVal.value:0,'\
'bad=[],t=svg.querySelectorAll("text"),ticks=svg.querySelectorAll("text.tick"),i;'\
'for(i=0;i<t.length;i++){var b=t[i].getBBox();if(b.x+b.width>w+0.5)bad.push("cut: "+t[i].textContent);}'\
'for(i=1;i<ticks.length;i++){var a=ticks[i-1].getBBox(),c=ticks[i].getBBox();if(a.x+a.width>c.x)bad.push("overlap: "+ticks[i].textContent);}'\
'document.title="measured: "+(bad.length?bad.join("; "):"fits")+", "+ticks.length+" labels";})();</script></body>|' \
  "$dir/stamped.html" > "$dir/stamped-measured.html"
target="$dir/stamped-measured.html" run --dump-dom > "$dir/stamped-dom.html" 2> "$dir/stamped-console.log"
expect "$dir/stamped-dom.html" '<title>measured: fits, [1-9][0-9]* labels</title>'
expect "$dir/stamped-dom.html" 'per 1 s (chosen for the span), times at UTC+01:00'
echo "ok: $dir/report.png"
