# The checks of the shell tests of the built tool, sourced by them:
#   . checks.sh TRACEREPORT WORK_DIR [RUNNER]   (RUNNER: the build's wine-run, for the .exe)
# sets tool, runner and failed, and works in WORK_DIR, made anew.
tool=$1
dir=$2
runner=${3:-}
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
failed=0

# run NAME ARGS...: the tool's exit code in $code, its output in NAME.out and NAME.err.
run() {
  name=$1
  shift
  code=0
  $runner "$tool" "$@" > "$name.out" 2> "$name.err" || code=$?
}
# expect NAME CODE [FILE TEXT]...: the exit code, and each TEXT in NAME.FILE.
expect() {
  name=$1
  want=$2
  shift 2
  [ "$code" = "$want" ] || { echo "FAIL $name: exit $code, not $want"; cat "$name.err"; failed=1; }
  while [ $# -ge 2 ]; do
    grep -qF -- "$2" "$name.$1" || { echo "FAIL $name: $name.$1 does not say: $2"; cat "$name.$1"; failed=1; }
    shift 2
  done
}
# absent NAME FILE TEXT: TEXT is not in NAME.FILE.
absent() {
  if grep -qF -- "$3" "$1.$2"; then echo "FAIL $1: $1.$2 says: $3"; failed=1; fi
}

