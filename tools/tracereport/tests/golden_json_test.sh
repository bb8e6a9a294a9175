#!/bin/sh
# The JSON form tracereport/1 of the demo session's trace, compared byte for
# byte with the reviewed demo_session.golden.json: any change of a figure,
# a field's name or its order shows here.
#   golden_json_test.sh TRACEREPORT FIXTURE_DIR WORK_DIR
set -eu
tool=$1
fixtures=$2
dir=$3
mkdir -p "$dir"
cp "$fixtures/demo_session.trace" "$dir/demo_session.trace"
cd "$dir"
"$tool" --json demo_session.json demo_session.trace > /dev/null
cmp demo_session.json "$fixtures/demo_session.golden.json"
echo "ok"
