#!/bin/sh
# The long form of the fuzz targets: each target of the sanitizer build runs
# for SECONDS, starting from its kept cases; new inputs go to the build
# folder, and a crash is left there as a file to be kept as a regression case
# (copy it into the target's corpus folder).
#   tools/fuzz.sh SECONDS [BUILD]       (make fuzz SECONDS=N)
# Prints, for each target, its executions and what it found; exits 1 when a
# target found a crash.
set -u
seconds=${1:?usage: tools/fuzz.sh SECONDS [BUILD]}
build=${2:-build}/sanitize
case "$seconds" in *[!0-9]*|"") echo "fuzz: SECONDS must be a whole number" >&2; exit 2 ;; esac
ls "$build"/fuzz/*.target >/dev/null 2>&1 || { echo "fuzz: no fuzz targets in $build (make host first)" >&2; exit 2; }

status=0
for description in "$build"/fuzz/*.target; do
  read -r program corpus < "$description"
  name=$(basename "$description" .target)
  work="$build/fuzz/$name"
  mkdir -p "$work/long" "$work/artifacts"
  log="$work/long.log"
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/long" "$corpus" > "$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    echo "fuzz: $name: ${runs:-?} executions in $seconds s, nothing found"
  else
    status=1
    echo "fuzz: $name: stopped after ${runs:-?} executions (exit $rc); see $log and $work/artifacts/"
  fi
done
exit $status
