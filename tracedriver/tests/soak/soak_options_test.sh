#!/bin/sh
# The soak program's command line as a user meets it: --help, a wrong
# option, and where the trace file goes: named when the soak starts, kept
# with --keep, removed without it.
# Usage: soak_options_test.sh WINE_RUN SOAK_EXE
set -eu
wine_run=$1
soak=$2
fail() { printf 'soak_options_test: %s\n' "$*" >&2; exit 1; }
# The program's lines end in CR LF (a Windows console program's text mode).
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
run() {
  set +e
  "$wine_run" "$soak" "$@" >"$tmp" 2>&1
  code=$?
  set -e
  tr -d '\r' <"$tmp"
  return $code
}

out=$(run --help) || fail "--help failed"
for word in "--processes" "--threads" "--requests" "--keep" "qvtrc90-soak-PID.log"; do
  printf '%s\n' "$out" | grep -q -- "$word" || fail "--help does not mention $word"
done

code=0
err=$(run --color) || code=$?
[ "$code" -eq 2 ] || fail "an unknown option exited with $code, not 2"
printf '%s\n' "$err" | head -n 1 | grep -qx "qvtrc90_soak: unknown option --color" || fail "no message for --color: $err"
code=0
run --threads 0 >/dev/null || code=$?
[ "$code" -eq 2 ] || fail "--threads 0 exited with $code, not 2"

# The host path the soak names for its trace file: "soak: the trace file: WIN (HOST)".
host_path() { printf '%s\n' "$1" | sed -n "s/^soak: $2: .* (\(\/.*\))\$/\1/p" | head -n 1; }

out=$(run --processes 2 --threads 2 --requests 20 --keep) || fail "the soak with --keep failed: $out"
named=$(host_path "$out" "the trace file")
kept=$(host_path "$out" "the trace file is kept")
[ -n "$named" ] || fail "the soak did not name its trace file: $out"
[ "$named" = "$kept" ] || fail "it named $named, and said it kept $kept"
[ -s "$named" ] || fail "the kept trace file $named is not there"
grep -q "CONNECT TO TRACE SCRIPT" "$named" || fail "$named holds no trace"
rm -f "$named"

out=$(run --processes 2 --threads 2 --requests 20) || fail "the soak failed: $out"
named=$(host_path "$out" "the trace file")
[ -n "$named" ] || fail "the soak did not name its trace file: $out"
[ ! -e "$named" ] || fail "without --keep the trace file $named is still there"
printf '%s\n' "$out" | grep -qx "soak: the trace file is removed (--keep keeps it)" || fail "it did not say it removed the file"
echo "soak_options_test: --help, wrong options and the trace file's place as the soak tells them"
