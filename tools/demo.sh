#!/bin/sh
# The demo: packs the sample application into the launcher with apppack,
# starts it under Wine with the tail /session (a traced database session on
# "TRACE ODBC"), and shows what the runtime found behind the launcher's
# image, the exit code, the trace file and its content.
#
#   tools/demo.sh [BUILD]      BUILD: the build folder (default: build)
#   DB=postgresql tools/demo.sh [BUILD]
#
# The session's database is a SQLite file, BUILD/demo/orders.db, made anew
# by the session itself; with DB=postgresql it is a PostgreSQL server of the
# demo's own on the loopback address (tools/pgserver.sh), stopped and
# removed when the demo ends.
#
# Everything it writes goes to BUILD/demo: the application folder app/ (the
# packed sample.exe with the runtime, heap library and drivers beside it),
# trace.log, notice.png (a picture of the trace notice box), report.txt, and
# the trace report's page report.html with its picture report.png and its
# JSON report.json; against SQLite the report is compared with the reviewed
# tests/demo/baseline.json.
# Wine runs in a prefix of the demo's own, BUILD/wineprefix-demo, whose
# win.ini names the trace file. With a display ($DISPLAY) that answers, the
# notice box appears there and waits for you; without one, or when $DISPLAY
# cannot be reached, the demo runs on a virtual display (Xvfb), takes the
# box's picture and answers it. Every wait is bounded in time.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
app="$demo/app"
prefix="$build/wineprefix-demo"
box_title='^Database Trace$'
box_wait=60        # seconds to wait for the notice box to appear
run_limit=120      # seconds the application may run without a display
user_limit=600     # and with one, where a person answers the box

db=${DB:-sqlite}
say() { printf '%s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

# A path of this machine as Wine reaches it (Wine maps / to drive Z:).
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

for f in bin/apppack.exe lib/appstub.exe bin/QVVM90.dll bin/libjkorheap.dll bin/QVTRC90.dll bin/dbiodbc.dll \
         bin/tracereport.exe wine-run; do
  [ -e "$build/$f" ] || fail "$build/$f is missing: build first (make demo builds what the demo needs)"
done

rm -rf "$demo"
mkdir -p "$app"

# ---- the demo's Wine prefix -------------------------------------------------
# Every Windows program of the demo runs through the build's wine-run, in the
# demo's own prefix (the only one the demo makes).
export WINE_RUN_PREFIX="$prefix"
sh "$root/tools/prepare-wine.sh" "$build" "$prefix" || fail "Wine could not create $prefix"

# ---- pack the application ---------------------------------------------------
"$build/wine-run" "$build/bin/apppack.exe" pack "$(winpath "$build/lib/appstub.exe")" \
  "$(winpath "$root/launcher/sample/sample.app")" "$(winpath "$app/sample.exe")" \
  || fail "apppack could not pack the sample application"
for dll in QVVM90.dll libjkorheap.dll QVTRC90.dll dbiodbc.dll; do
  cp "$build/bin/$dll" "$app/"
done

# ---- the prefix's win.ini naming the trace file ------------------------------
timeout 60 "$build/wine-run" wineserver -w || true
ini="$prefix/drive_c/windows/win.ini"
trace_win=$(winpath "$demo/trace.log")
touch "$ini"
# The path goes through the environment: awk would read \t in -v as a tab.
TRACE_FILE="$trace_win" awk '
  BEGIN { cr = sprintf("%c", 13) }
  { line = $0; sub(cr "$", "", line) }
  line ~ /^\[/ { skip = (tolower(line) == "[database]") }
  !skip { print line cr }
  END { print "[database]" cr; print "DBTraceFile=" ENVIRON["TRACE_FILE"] cr }
' "$ini" > "$ini.new" && mv "$ini.new" "$ini"

# ---- the database -------------------------------------------------------------
. "$root/tools/pgserver.sh"
case $db in
  sqlite) QVVM90_CONNECT="DRIVER=SQLite3;Database=$demo/orders.db" ;;
  postgresql)
    trap pg_stop EXIT INT TERM
    say "demo: starting a PostgreSQL server of the demo's own"
    pg_start || fail "the PostgreSQL server did not start"
    QVVM90_CONNECT="$PG_CONNECT" ;;
  *) fail "DB=$db: choose sqlite (the default) or postgresql" ;;
esac
export QVVM90_CONNECT

# ---- start it ---------------------------------------------------------------
export QVVM90_REPORT
QVVM90_REPORT=$(winpath "$demo/report.txt")
run_app() { timeout "$1" "$build/wine-run" "$app/sample.exe" /session; }

xvfb_pid=""
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    timeout 10 "$build/wine-run" wineserver -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
cleanup() { stop_xvfb; pg_stop; }
trap cleanup EXIT INT TERM

# The first window whose title matches, waiting up to $2 seconds while the
# application runs; fails when none came.
find_box() {
  i=0
  while [ $i -lt $(($2 * 4)) ] && kill -0 "$app_pid" 2>/dev/null; do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$w" ] && { printf '%s' "$w"; return 0; }
    sleep 0.25
    i=$((i + 1))
  done
  return 1
}

# Answers a box with its default button (OK) and waits for it to go.
answer_box() {
  xdotool key --window "$1" Return 2>/dev/null || true
  i=0
  while [ $i -lt 20 ] && xdotool getwindowname "$1" >/dev/null 2>&1; do sleep 0.25; i=$((i + 1)); done
}

# True when the X display $DISPLAY answers within a few seconds; a display
# that is named but cannot be reached (a closed session, a forwarding that is
# gone) would show the box to no one.
display_answers() {
  if command -v xdotool >/dev/null; then
    timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1
  elif command -v xdpyinfo >/dev/null; then
    timeout 5 xdpyinfo >/dev/null 2>&1
  else
    return 0  # nothing to ask with: take the display at its word
  fi
}

why_virtual="no display"
if [ -n "${DISPLAY:-}" ] && ! display_answers; then
  why_virtual="the display $DISPLAY does not answer"
  unset DISPLAY
fi

notice=""
if [ -n "${DISPLAY:-}" ]; then
  say "demo: the notice box \"Database Trace\" appears on your display $DISPLAY: answer it with OK"
  set +e; run_app "$user_limit"; code=$?; set -e
  [ "$code" -ne 124 ] || timeout 10 "$build/wine-run" wineserver -k 2>/dev/null || true  # what the stopped run left
  notice="(shown on your display; no picture taken)"
else
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null \
    || fail "no display and no Xvfb, xdotool or import: run 'sh tools/setup.sh demo'"
  fd_file="$demo/.display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  i=0
  while [ ! -s "$fd_file" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  [ -s "$fd_file" ] || fail "the virtual display did not start"
  export DISPLAY=":$(head -n 1 "$fd_file")"
  rm -f "$fd_file"
  say "demo: $why_virtual; running on the virtual display $DISPLAY"
  run_app "$run_limit" &
  app_pid=$!
  if window=$(find_box "$box_title" "$box_wait"); then
    sleep 1  # let the box draw itself
    # The box alone, not the whole screen.
    if import -window "$window" "$demo/notice.png" 2>/dev/null; then notice="$demo/notice.png"; else notice="(no picture: import failed)"; fi
    answer_box "$window"
  else
    notice="(the box did not appear within $box_wait s)"
  fi
  # A trace file that cannot be opened brings a second box: answer it too.
  while kill -0 "$app_pid" 2>/dev/null; do
    if window=$(find_box '^Error$' 1); then
      import -window "$window" "$demo/error.png" 2>/dev/null || true
      notice="$notice; then an error box: $demo/error.png"
      answer_box "$window"
    fi
  done
  set +e; wait "$app_pid"; code=$?; set -e
  stop_xvfb
fi

# ---- what a user wants to see ------------------------------------------------
say ""
say "== The packed application =="
say "$app/sample.exe (the launcher, the sample application's library behind its image)"
say ""
say "== The directory record the runtime found behind the launcher's image =="
if [ -f "$demo/report.txt" ]; then
  tr -d '\r' < "$demo/report.txt" | sed -n 's/^record\.\([a-z]*\)=/  \1: /p'
else
  say "  (the runtime wrote no report)"
fi
say ""
say "== Exit code =="
case $code in
  0) say "0 (every request of the session had the outcome the application expects)" ;;
  124) say "124 (the application did not end within the time limit and was stopped)" ;;
  100) say "100 (no driver could be loaded for the DBMS)" ;;
  101) say "101 (QVVM90_TABLE_PREFIX is not a plain name: letters, digits and _)" ;;
  *) say "$code (the number of the first request that did not go as expected)" ;;
esac
say ""
say "== The database =="
case $db in
  sqlite) say "SQLite, $demo/orders.db (ODBC: $QVVM90_CONNECT)" ;;
  postgresql) say "PostgreSQL on 127.0.0.1:$PG_PORT, stopped when the demo ends (ODBC: $QVVM90_CONNECT)" ;;
esac
say ""
say "== The notice box =="
say "$notice"
say ""
say "== The trace file =="
say "$demo/trace.log (in Wine: $trace_win)"
say ""
if [ -f "$demo/trace.log" ]; then
  tr -d '\r' < "$demo/trace.log"
  say ""
else
  say "(no trace file was written)"
  exit 1
fi

# ---- the report of the session -----------------------------------------------
# Against SQLite every time of the session is 0 ms, so its report is the same
# on every machine: it is compared with the reviewed one of an earlier run,
# tests/demo/baseline.json (made with --json from the demo's trace; paths and
# places are not compared). A regression there is exit code 4.
say "== The report of the session (tracereport) =="
compare=""
[ "$db" = sqlite ] && compare="--baseline $(winpath "$root/tests/demo/baseline.json")"
set +e
# shellcheck disable=SC2086  # $compare is two words or none
"$build/wine-run" "$build/bin/tracereport.exe" --html "$(winpath "$demo/report.html")" \
  --json "$(winpath "$demo/report.json")" $compare "$(winpath "$demo/trace.log")" > "$demo/summary.txt"
report_code=$?
set -e
case $report_code in
  0) ;;
  3) ;;  # said below, once the report is shown
  *) fail "tracereport could not read the trace (exit code $report_code)" ;;
esac
tr -d '\r' < "$demo/summary.txt"
if [ -n "$compare" ]; then
  if [ "$report_code" -eq 3 ]; then
    say "demo: the session regressed against tests/demo/baseline.json (tracereport exit code 4)"
  else
    say "demo: the session compared with its reviewed baseline tests/demo/baseline.json: no regression"
  fi
fi
browser=$(command -v chromium || true)
# The whole page: taken on a window taller than any demo page, then cut
# below its last content (ImageMagick's trim finds it).
sandbox=""
[ "$(id -u)" = 0 ] && sandbox="--no-sandbox"  # Chromium refuses to start as root without it
if [ -n "$browser" ] && timeout 60 "$browser" --headless $sandbox --disable-gpu --disable-background-networking \
     --disable-component-update --disable-sync --no-first-run --user-data-dir="$demo/.chromium" \
     --window-size=1200,9000 --screenshot="$demo/report.png" "file://$demo/report.html" >/dev/null 2>&1; then
  if command -v convert >/dev/null; then
    content=$(convert "$demo/report.png" -trim -format '%h %Y' info: 2>/dev/null || true)
    set -- $content
    if [ $# -eq 2 ]; then
      bottom=$(($1 + ${2#+} + 24))
      convert "$demo/report.png" -crop "1200x${bottom}+0+0" +repage "$demo/report.png" 2>/dev/null || true
    fi
  fi
  say "the page: $demo/report.html, its picture: $demo/report.png"
else
  say "the page: $demo/report.html (no picture: chromium is missing or failed)"
fi
rm -rf "$demo/.chromium"
[ "$code" -eq 0 ] && [ "$report_code" -eq 0 ]
