#!/bin/sh
# Checks that every C++ source the project tracks is as clang-format
# (.clang-format at the top) writes it; names each file that is not, with
# the command that mends it. Without clang-format it says so and passes.
#   check_format.sh SOURCE-ROOT [CLANG-FORMAT]
set -eu
root=$(cd "$1" && pwd)
formatter=${2:-clang-format}
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "check_format: $formatter is not installed; the format is not checked"
  exit 0
fi
cd "$root"
list=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
bad=0
for f in $list; do
  [ -f "$f" ] || continue
  if ! "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "check_format: $f is not in the project's format (mend it: clang-format -i $f)"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "check_format: every source is in the project's format"
exit $bad
