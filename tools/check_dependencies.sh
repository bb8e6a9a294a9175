#!/bin/sh
# Checks the tree against its dependency rules (tools/dependencies.txt):
# every quoted include of one of this project's folders, in every source
# file, and every link between the build's targets (the list the build
# writes, one "link TARGET USER-FOLDER LINKED-TARGET LINKED-FOLDER" a line).
# Each break is named with its file or target and the rule it breaks; the
# exit code is 1 when there is one.
#
#   check_dependencies.sh SOURCE-ROOT LINK-LIST
set -eu
[ $# -eq 2 ] || { echo "usage: check_dependencies.sh SOURCE-ROOT LINK-LIST" >&2; exit 2; }
root=$(cd "$1" && pwd)
links=$2
rules="$root/tools/dependencies.txt"
[ -f "$links" ] || { echo "check_dependencies: no link list $links" >&2; exit 2; }
build=$(cd "$(dirname "$links")" && pwd)
cd "$root"

# The project's folders: every folder at the top but hidden ones and the
# build's (the one that holds the link list, when it lies in the tree).
folders=$(for d in */; do
  d=${d%/}
  [ -d "$d" ] && [ "$root/$d" != "$build" ] && case "$build/" in "$root/$d/"*) ;; *) echo "$d" ;; esac
done)

# "include FILE INCLUDED" for every quoted include of a project folder.
includes() {
  for folder in $folders; do
    [ -d "$folder" ] || continue
    find "$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.rc' \) -print
  done | sort | while read -r file; do
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | while read -r inc; do
      case " $(echo $folders) " in *" ${inc%%/*} "*) echo "include $file $inc" ;; esac
    done
  done
}

{ includes; grep '^link ' "$links" || true; } | awk -v rules="$rules" '
  BEGIN {
    while ((getline line < rules) > 0) {
      if (line ~ /^[[:space:]]*(#|$)/) continue
      n = split(line, w, /[[:space:]]+/)
      if (w[1] == "except") { excepted[w[2] " " w[3]] = 1; used[w[2] " " w[3]] = 0; continue }
      rows[w[1]] = line
      allowed[w[1]] = ""
      for (i = 2; i <= n; i++) if (w[i] != "") allowed[w[1]] = allowed[w[1]] " " w[i]
    }
  }
  # The longest row whose folder holds path.
  function rowOf(path,   r, best) {
    best = ""
    for (r in rows) if (index(path, r) == 1 && length(r) > length(best)) best = r
    return best
  }
  function allows(row, what,   n, e, i) {
    n = split(allowed[row], e, " ")
    for (i = 1; i <= n; i++) {
      if (e[i] ~ /\/$/ ? index(what, e[i]) == 1 : what == e[i]) return 1
    }
    return 0
  }
  # The tests folder that holds path ("launcher/tests/"), or "".
  function testsOf(path) {
    if (match(path, /(^|\/)tests\//)) return substr(path, 1, RSTART + RLENGTH - 1)
    return ""
  }
  function check(user, what, kind, shown,   row) {
    row = rowOf(user)
    if (row == "") { printf "check_dependencies: %s: %s, but no rule covers %s\n", shown, kind, user; bad = 1; return }
    if (testsOf(what) != "" && testsOf(what) != testsOf(user)) {
      printf "check_dependencies: %s: %s, which breaks the rule \"no folder uses another folder'"'"'s tests\"\n", shown, kind
      bad = 1
      return
    }
    if (allows(row, what)) return
    printf "check_dependencies: %s: %s, which breaks the rule \"%s may use only%s\"\n", shown, kind, row, allowed[row]
    bad = 1
  }
  $1 == "include" {
    ++includes
    if (($2 " " $3) in excepted) { used[$2 " " $3] = 1; next }
    check($2, $3, "includes " $3, $2)
  }
  $1 == "link" {
    ++linked
    check($3, $5, "links " $4 " (" $5 ")", "target " $2 " (" $3 ")")
  }
  END {
    for (x in used) if (!used[x]) {
      printf "check_dependencies: the exception \"%s\" is no longer needed: take it out of the rules\n", x; bad = 1
    }
    if (!bad) printf "check_dependencies: %d includes and %d links keep the rules\n", includes, linked
    exit bad
  }'
