#!/bin/sh
# Where the report's figures come from, as a user of the built tool reads
# them: the traced process of a connection (its id in decimal, its
# program), the engine behind the DBMS on each side of a comparison, the
# machine and the file of every place once states of several machines
# merge, and banner times placed by the offset their stamps give.
#   sources_test.sh TRACEREPORT WORK_DIR [RUNNER]   (RUNNER: the build's wine-run, for the .exe)
set -eu
. "$(dirname "$0")/checks.sh"

# banner DATE TIME: a session's banner.
banner() {
  printf '\r\n/*---------------------------------------------------*/'
  printf '\r\n/*                 %s  %s                 */' "$1" "$2"
  printf '\r\n/*---------------------------------------------------*/'
}
# stamped TAG OFFSET DRIVER MS [CLOCK]: a session with time stamps at OFFSET
# whose connection (PROCESS 56) runs one statement of MS ms through DRIVER;
# its banner and stamps at CLOCK (07:00 unless told) of its own clock.
stamped() {
  t=$1
  h=${5:-07:00}
  banner 12/20/2026 "$h"
  printf '\r\n(%s): CONNECT TO TRACE ODBC:\r\n(%s): USERID=ann\r\n(%s): DATABASE=orders' $t $t $t
  printf "\r\n(%s): DBPARM=ConnectString='DRIVER={%s};Database=sales' (3 MilliSeconds)" $t "$3"
  printf '\r\n(%s): ^ AT 2026-12-20T%s:01.000%s 3000 MicroSeconds' $t "$h" "$2"
  printf '\r\n(%s): ^ PROCESS 56 app.exe' $t
  printf '\r\n(%s): PREPARE:\r\n(%s): SELECT 1 (%s MilliSeconds)' $t $t "$4"
  printf '\r\n(%s): ^ AT 2026-12-20T%s:02.000%s %s000 MicroSeconds' $t "$h" "$2" "$4"
  printf '\r\n(%s): DISCONNECT: (0 MilliSeconds)' $t
  printf '\r\n(%s): ^ AT 2026-12-20T%s:03.000%s 100 MicroSeconds' $t "$h" "$2"
  printf '\r\n(%s): SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)\r\n' $t
}
# plain TAG HOUR: a session without time stamps, its banner at HOUR:00.
plain() {
  banner 12/20/2026 "$2:00"
  printf '\r\n(%s): CONNECT TO TRACE ODBC:\r\n(%s): USERID=bob\r\n(%s): DATABASE=orders (1 MilliSeconds)' $1 $1 $1
  printf '\r\n(%s): DISCONNECT: (0 MilliSeconds)\r\n(%s): SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)\r\n' $1 $1
}

# A long tag: the process id 56 in hex (38) and the block's address. Every
# output gives the id as the trace's PROCESS line does, in decimal.
stamped 380071cd58 +01:00 'SQLite3 ODBC Driver' 2 > long.trace
run long --json long.json --html long.html long.trace
expect long 0 out '380071cd58 2026-12-20 07:00' out '  56 app.exe' json '"pid":56,"program":"app.exe"' \
  html 'process 56 app.exe, block 0071cd58'
absent long html 'process 38'
# Without a PROCESS line the long tag still gives the id; a short tag none.
grep -v 'PROCESS' long.trace > noprocess.trace
run noprocess --json noprocess.json --html noprocess.html noprocess.trace
expect noprocess 0 json '"pid":56,"program":null' html 'process 56, block 0071cd58'

# A comparison of a SQLite baseline with a PostgreSQL run names the engine
# behind the DBMS on each side.
run sqlite --json sqlite.json long.trace
stamped 380071cd58 +01:00 'PostgreSQL ANSI' 9 > pg.trace
run compare --baseline sqlite.json pg.trace
expect compare 0 out 'TRACE ODBC (SQLite3 ODBC Driver)' out 'TRACE ODBC (PostgreSQL ANSI)'

# Banner times placed by the offset their stamps give: a run at +05:45
# among UTC runs, all at 08:00 UTC, spans no time; its session is shown at
# the header's offset. The state keeps each banner's offset.
stamped a1 +00:00 'SQLite3 ODBC Driver' 2 08:00 > utc.trace
stamped b1 +05:45 'SQLite3 ODBC Driver' 2 13:45 > kathmandu.trace
run offsets utc.trace kathmandu.trace
expect offsets 0 out 'banners from 2026-12-20 08:00 to 2026-12-20 08:00 at UTC+00:00 (banners of 2 offsets, placed by their time stamps)' \
  out 'b1         2026-12-20 08:00'
absent offsets out '13:45 to'
run offsets-state --state offsets.state utc.trace kathmandu.trace
run offsets-merge --merge offsets.state
expect offsets-merge 0 out 'banners from 2026-12-20 08:00 to 2026-12-20 08:00 at UTC+00:00 (banners of 2 offsets'
# A session without stamps among stamped ones: its banner is a local time
# of unknown offset, and the header says so; traces without any stamp show
# their banners as they are.
plain c1 09 > plain.trace
run unknown utc.trace plain.trace
expect unknown 0 out 'banners from 2026-12-20 08:00 to 2026-12-20 09:00 at UTC+00:00 (1 banner without a time stamp: a local time of unknown offset, taken as at UTC+00:00)'
run unstamped plain.trace
expect unstamped 0 out 'banners from 2026-12-20 09:00 to 2026-12-20 09:00'
absent unstamped out 'UTC'

# A fleet: each machine's state made inside its trace folder, of one file
# name. The merged report tells the machines apart in every place (errors,
# slow requests, connections) and says where each file was read.
mkdir -p hostA hostB
for h in hostA hostB; do
  {
    stamped a1 +00:00 'SQLite3 ODBC Driver' 2 08:00 | sed '$d'
    printf '\r\n(a1): PREPARE:\r\n(a1): DELETE FROM secrets (4 MilliSeconds)'
    printf '\r\n(a1): \r\n Error -1 (rc 1) : permission denied for table secrets\r\n'
  } > $h/app.log
  (cd $h && $runner "$tool" --slow 3 --state ../$h.state app.log > /dev/null)
  # Each state names the machine it was made on: here one machine stands for two.
  sed "s/\"sources\":\[\[\"[^\"]*\"/\"sources\":[[\"$h\"/" $h.state > $h.tmp && mv $h.tmp $h.state
done
run fleet --merge --slow 3 --json fleet.json --html fleet.html hostA.state hostB.state
expect fleet 0 out 'first at hostA:app.log:' out 'hostB:app.log:' \
  out 'source        tag' out 'hostB:app.log a1' \
  json '"machine":"hostA","path":"' json 'app.log","shownAs":"hostB:app.log"' json '"source":"hostB:app.log"' \
  html '<th class="t">source</th>' html '<td class="t">hostB:app.log</td>'
grep -q 'ms  hostB:app.log:' fleet.out || { echo "FAIL fleet: no slow request of hostB"; cat fleet.out; failed=1; }
absent fleet json '"first":"app.log:'
# One machine, two folders: the shortest end of the paths tells them apart.
sed 's/"sources":\[\["hostB"/"sources":[["hostA"/' hostB.state > sameHost.state
run folders --merge --slow 3 hostA.state sameHost.state
expect folders 0
# (The path's own separator: / here, \ on Windows.)
for h in hostA hostB; do
  grep -Eq "^$h[/\\]app.log +a1 " folders.out || { echo "FAIL folders: no $h/app.log"; cat folders.out; failed=1; }
done
# States made before they named the machine still read: the machine unknown.
for h in hostA hostB; do sed 's/"sources":\[\["[^"]*","[^"]*"\]\],//' $h.state > old$h.state; done
run older --merge --slow 3 oldhostA.state oldhostB.state
expect older 0 out 'app.log#1 a1' out 'app.log#2 a1'
run mixed --merge --slow 3 oldhostA.state hostB.state
expect mixed 0 out '?:app.log' out 'hostB:app.log'
# One source: no source column.
run alone --merge --slow 3 hostA.state
expect alone 0 out 'first at app.log:'
absent alone out 'source '

[ "$failed" = 0 ] && echo "ok"
exit "$failed"
