# Sourced by the tests written as shell scripts: one case of a table.
#   expect_run NAME CODE MESSAGE COMMAND...
# runs COMMAND; its exit code must be CODE and its output (standard output
# and error) must hold MESSAGE. Prints "ok" or "FAIL" with what it saw, and
# sets failed=1 on a failure.
failed=0
expect_run() {
  name=$1 code=$2 message=$3
  shift 3
  set +e
  out=$("$@" 2>&1)
  got=$?
  set -e
  if [ "$got" != "$code" ] || ! printf '%s\n' "$out" | grep -qF -- "$message"; then
    echo "FAIL $name: exit $got (expected $code), output:" >&2
    printf '%s\n' "$out" >&2
    failed=1
  else
    echo "ok   $name"
  fi
}
