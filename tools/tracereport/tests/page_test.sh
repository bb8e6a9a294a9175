#!/bin/sh
# The page in a real browser: headless Chromium opens the report of a known
# trace, with a time limit; the page must render (a screenshot is kept),
# show the figures of the JSON written with it, and log no script error.
#   page_test.sh TRACEREPORT TRACE WORK_DIR
set -eu
tool=$1
trace=$2
dir=$3
mkdir -p "$dir"
page="$dir/report.html"
json="$dir/report.json"
"$tool" --html "$page" --json "$json" --slow 5 "$trace" > "$dir/report.txt"

browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is missing: run tools/setup.sh"; exit 1; }
profile="$dir/chromium-profile"
rm -rf "$profile"
run() {
  timeout 60 "$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
    --enable-logging=stderr --v=0 "$@" "file://$page"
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
echo "ok: $dir/report.png"
