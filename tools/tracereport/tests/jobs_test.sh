#!/bin/sh
# tracereport --jobs N on one file gives the JSON of one job, byte for byte:
# on the golden demo trace, the page fixture, generated traces of both
# shapes (interleaved connections), with the default chunks and with chunks
# small enough that cuts fall inside records; several files with --jobs;
# standard input with --jobs.
#   jobs_test.sh TRACEREPORT GENERATE FIXTURE_DIR WORK_DIR
set -eu
tool=$1
generate=$2
fixtures=$3
dir=$4
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
cp "$fixtures/demo_session.trace" "$fixtures/page_fixture.trace" .
"$generate" --short 2 short > /dev/null
"$generate" 2 long > /dev/null
same() {  # NAME ARGS...: the JSON of ARGS with --jobs 1, 2, 3, 8 and small chunks
  name=$1; shift
  "$tool" --json "$name.1.json" "$@" > /dev/null || [ $? -eq 3 ]
  for jobs in 2 3 8; do
    for chunk in "" 61 4093; do
      TRACEREPORT_CHUNK_BYTES=$chunk "$tool" --jobs $jobs --json "$name.$jobs.json" "$@" > /dev/null || [ $? -eq 3 ]
      cmp "$name.1.json" "$name.$jobs.json" || { echo "$name: --jobs $jobs (chunk ${chunk:-default}) differs"; exit 1; }
    done
  done
}
same demo demo_session.trace
same page page_fixture.trace
same page932 --codepage 932 page_fixture.trace
same short short.trace
same long long.trace
same several short.trace demo_session.trace long.trace page_fixture.trace
# Standard input, read in parts as a file is.
"$tool" --json stdin.1.json - < short.trace > /dev/null
"$tool" --jobs 8 --json stdin.8.json - < short.trace > /dev/null
cmp stdin.1.json stdin.8.json
cat short.trace | "$tool" --jobs 3 --json stdin.3.json - > /dev/null
cmp stdin.1.json stdin.3.json
# The demo's JSON is still the reviewed one with jobs.
"$tool" --jobs 8 --json demo_session.json demo_session.trace > /dev/null
cmp demo_session.json "$fixtures/demo_session.golden.json"
echo "ok"
