#!/bin/sh
# The client-server case: starts a PostgreSQL server of its own (see
# tools/pgserver.sh), runs the test program against it under Wine, and stops
# the server and removes its folder whatever happened; then checks that no
# server of this run is left. The test program finds the server's log (the
# errors it counted) in QVVM90_PG_LOG.
#   tests/postgres/run.sh WINE_RUN TEST_PROGRAM [gtest arguments]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=$1
program=$2
shift 2
. "$root/tools/pgserver.sh"
trap pg_stop EXIT INT TERM
pg_start
dir=$PG_DIR
set +e
QVVM90_CONNECT="$PG_CONNECT" QVVM90_PG_LOG="$dir/log" timeout 300 "$wine_run" "$program" "$@"
code=$?
set -e
pg_stop
if [ -e "$dir" ] || pgrep -f -- "-k $dir" >/dev/null 2>&1; then
  echo "postgres test: the server of $dir is still there" >&2
  exit 1
fi
exit $code
