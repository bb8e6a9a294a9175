#!/bin/sh
# The demo started with DISPLAY naming a display that cannot be reached: it
# says so, runs on a virtual display instead, pictures the notice box and
# finishes. Usage: display_test.sh SOURCE BUILD
# Exits 77 (skipped) when the virtual display's tools are not installed.
set -eu
source=$1
build=$2
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "display_test: $tool is not installed (tools/setup.sh demo)"; exit 77; }
done
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
out=$(DISPLAY=":$n" sh "$source/tools/demo.sh" "$build" 2>&1) || { printf '%s\n' "$out"; echo "display_test: the demo failed"; exit 1; }
fail() { printf '%s\n' "$out"; echo "display_test: $*"; exit 1; }
printf '%s\n' "$out" | grep -qx "demo: the display :$n does not answer; running on the virtual display :[0-9]*" ||
  fail "the demo did not say it moved to a virtual display"
picture=$(printf '%s\n' "$out" | sed -n '/^== The notice box ==$/{n;p;}')
[ "$picture" = "$build/demo/notice.png" ] || fail "no picture of the notice box: $picture"
[ -s "$picture" ] || fail "$picture is empty"
echo "display_test: an unreachable display :$n gave way to a virtual one; the box was pictured"
