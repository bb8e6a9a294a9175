#!/bin/sh
# tools/pgserver.sh as a user meets it: run with --help it says how to use
# it (sourced) and ends with 0; run otherwise it says the same on standard
# error and ends with 2; sourced it says nothing and defines pg_start and
# pg_stop.
#   pgserver_help_test.sh ROOT
set -eu
script=$1/tools/pgserver.sh
fail() { printf 'pgserver_help_test: %s\n' "$*" >&2; exit 1; }
out=$(sh "$script" --help) || fail "--help ended with $?"
for line in '. tools/pgserver.sh' 'pg_start' 'export QVVM90_CONNECT="$PG_CONNECT"' 'pg_stop' 'trap pg_stop EXIT INT TERM'; do
  printf '%s\n' "$out" | grep -qF -- "$line" || fail "--help does not say: $line"
done
code=0
err=$(sh "$script" 2>&1 >/dev/null) || code=$?
[ $code -eq 2 ] || fail "run without --help ended with $code, not 2"
[ "$err" = "$out" ] || fail "run without --help does not say its usage on standard error"
said=$(sh -c '. "$1" && command -v pg_start && command -v pg_stop' sh "$script") || fail "sourced, it failed"
[ "$said" = "$(printf 'pg_start\npg_stop')" ] || fail "sourced, it said: $said"
echo ok
