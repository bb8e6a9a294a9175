#!/bin/sh
# Peak memory of reading a state of many inputs (--merge, and --state with
# every file unchanged) beside reading the same inputs as files, natively:
# a state is read one input at a time, so its figures should stay near the
# files' ones. Prints the figures; asserts nothing.
#   bench/state_memory.sh [BUILD] [INPUTS] [MB_EACH]     (default build 500 1)
set -eu
build=${1:-build}/host/bin
inputs=${2:-500}
mb=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tracereport_generate" "$mb" "$work/one" > /dev/null
mkdir "$work/t"
i=1
while [ "$i" -le "$inputs" ]; do cp "$work/one.trace" "$work/t/$i.trace"; i=$((i + 1)); done
peak() { /usr/bin/time -f '%M' "$@" 2>&1 > /dev/null | tail -1; }
files=$(peak "$build/tracereport" "$work"/t/*.trace)
first=$(peak "$build/tracereport" --state "$work/s.state" "$work"/t/*.trace)
size=$(wc -c < "$work/s.state")
merge=$(peak "$build/tracereport" --merge "$work/s.state")
again=$(peak "$build/tracereport" --state "$work/s.state" "$work"/t/*.trace)
echo "state memory: $inputs inputs of $mb MB, a state of $((size / 1048576)) MB"
echo "  files read:                 peak $((files / 1024)) MB"
echo "  --state, first run:         peak $((first / 1024)) MB"
echo "  --merge of the state:       peak $((merge / 1024)) MB"
echo "  --state, nothing changed:   peak $((again / 1024)) MB"
