#!/bin/sh
# The dependency check on a small tree of its own: a tree that keeps its
# rules passes, and each kind of break fails with the file or target and the
# rule it breaks named.
#   check_dependencies_test.sh CHECKER
set -eu
checker=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../../testbed/support/expect.sh"

# A tree: rules, a shipped folder, its tests, a driver folder with a header.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/tools" "$work/tree/app/tests" "$work/tree/lib/tests" "$work/tree/drv"
  cat > "$work/tree/tools/dependencies.txt" <<'RULES'
# folder     may use
app/         app/ lib/
app/tests/   app/ lib/
lib/         lib/ drv/api.h
drv/         drv/
tools/       tools/
RULES
  printf '#include "lib/lib.h"\n#include <stdio.h>\n' > "$work/tree/app/main.cpp"
  printf '#include "app/main.h"\n' > "$work/tree/app/tests/main_test.cpp"
  printf '#include "drv/api.h"\n' > "$work/tree/lib/lib.h"
  printf '// helpers\n' > "$work/tree/lib/tests/helpers.h"
  : > "$work/tree/drv/api.h"
  : > "$work/tree/drv/inner.h"
  printf 'link app app/ lib lib/\n' > "$work/links.txt"
}

# expect NAME CODE MESSAGE: the checker on the tree.
expect() { expect_run "$1" "$2" "$3" sh "$checker" "$work/tree" "$work/links.txt"; }

make_tree
expect "a tree that keeps its rules" 0 "3 includes and 1 links keep the rules"

make_tree
printf '#include "drv/inner.h"\n' >> "$work/tree/lib/lib.h"
expect "an include the rule leaves out" 1 \
  'lib/lib.h: includes drv/inner.h, which breaks the rule "lib/ may use only lib/ drv/api.h"'

make_tree
printf '  #  include "drv/api.h"  // spaced\n' >> "$work/tree/app/main.cpp"
expect "an include written with blanks" 1 'app/main.cpp: includes drv/api.h, which breaks the rule "app/ may use only app/ lib/"'

make_tree
printf 'link lib lib/ app app/\n' >> "$work/links.txt"
expect "a link the rule leaves out" 1 'target lib (lib/): links app (app/), which breaks the rule "lib/ may use only lib/ drv/api.h"'

make_tree
printf '#include "lib/tests/helpers.h"\n' >> "$work/tree/app/tests/main_test.cpp"
expect "another folder's tests" 1 \
  "app/tests/main_test.cpp: includes lib/tests/helpers.h, which breaks the rule \"no folder uses another folder's tests\""

make_tree
mkdir -p "$work/tree/other"
printf '#include "lib/lib.h"\n' > "$work/tree/other/x.cpp"
expect "a folder no rule covers" 1 'other/x.cpp: includes lib/lib.h, but no rule covers other/x.cpp'
printf 'other/ other/\n' >> "$work/tree/tools/dependencies.txt"
expect "a folder the rules name only for itself" 1 'other/x.cpp: includes lib/lib.h, which breaks the rule "other/ may use only other/"'

make_tree
mkdir -p "$work/tree/build"
printf '#include "drv/inner.h"\n' > "$work/tree/build/generated.cpp"
mv "$work/links.txt" "$work/tree/build/links.txt"
expect_run "the build folder is not read" 0 "keep the rules" sh "$checker" "$work/tree" "$work/tree/build/links.txt"

make_tree
printf '#include "drv/inner.h"\n' >> "$work/tree/lib/lib.h"
printf 'except lib/lib.h drv/inner.h\n' >> "$work/tree/tools/dependencies.txt"
expect "an include that an exception names" 0 "keep the rules"

make_tree
printf 'except lib/lib.h drv/inner.h\n' >> "$work/tree/tools/dependencies.txt"
expect "an exception no longer needed" 1 'the exception "lib/lib.h drv/inner.h" is no longer needed'

make_tree
rm "$work/links.txt"
expect "no link list" 2 "no link list"

exit $failed
