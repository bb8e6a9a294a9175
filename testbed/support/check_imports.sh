#!/bin/sh
# Checks what a built module asks of the system loader and what it exports,
# read from the image itself with objdump. Every failed check is reported;
# the exit code is 1 when one failed.
#
#   check_imports.sh OBJDUMP MODULE CHECK...
#
#   subsystem=gui        the module is a Windows GUI program
#   dlls=LIST            it imports from exactly these DLLs (blank-separated)
#   ordinals:DLL=LIST    it binds exactly these ordinals from DLL, nothing by name
#   names:DLL=LIST       it binds exactly these names from DLL, nothing by ordinal
#   imports:DLL=NAME     it binds NAME from DLL, among others
#   exports=LIST         its exports by name, at ordinals 1, 2, ... in this order
set -eu
[ $# -ge 3 ] || { echo "usage: check_imports.sh OBJDUMP MODULE CHECK..." >&2; exit 2; }
objdump=$1
module=$2
shift 2
dump=$("$objdump" -p "$module")
failed=0
say() { echo "check_imports: $module: $*" >&2; failed=1; }

# A list with its words sorted, one blank between them.
sorted() { printf '%s\n' $1 | sort | tr '\n' ' ' | sed 's/ $//'; }

# The entries bound from one DLL: "#ordinal" for those by ordinal, the name
# for those by name, sorted.
entries() {
  echo "$dump" | awk -v dll="$1" '
    /DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
    inside && /^[[:space:]]*$/ { inside = 0 }
    inside && NF == 3 && $1 != "vma:" { print ($3 == "<none>" ? "#" $2 : $3) }' | sort | tr '\n' ' ' | sed 's/ $//'
}

# The exports by name in ordinal order, and the first ordinal.
exports() {
  echo "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[[:space:]]*$/ { on = 0 } on { print $NF }' |
    tr '\n' ' ' | sed 's/ $//'
}

for check in "$@"; do
  key=${check%%=*}
  want=${check#*=}
  case $key in
    subsystem)
      [ "$want" = gui ] || { say "unknown subsystem $want"; continue; }
      echo "$dump" | grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' || say "not the GUI subsystem" ;;
    dlls)
      got=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
      [ "$(sorted "$got")" = "$(sorted "$want")" ] || say "imports from: $(sorted "$got") (expected $(sorted "$want"))" ;;
    ordinals:*)
      dll=${key#ordinals:}
      expected=$(for n in $want; do printf '#%s ' "$n"; done)
      [ "$(entries "$dll")" = "$(sorted "$expected")" ] || say "binds from $dll: $(entries "$dll") (expected $(sorted "$expected"))" ;;
    names:*)
      dll=${key#names:}
      [ "$(entries "$dll")" = "$(sorted "$want")" ] || say "binds from $dll: $(entries "$dll") (expected $(sorted "$want"))" ;;
    imports:*)
      dll=${key#imports:}
      printf '%s\n' $(entries "$dll") | grep -qx "$want" || say "does not bind $want from $dll" ;;
    exports)
      [ "$(exports)" = "$want" ] || say "exports: $(exports) (expected $want)"
      echo "$dump" | grep -Eq '^[[:space:]]*\[ +0\] \+base\[ +1\]' || say "its exports do not start at ordinal 1" ;;
    *)
      say "unknown check $check" ;;
  esac
done
[ $failed = 0 ] && echo "check_imports: $module: $*"
exit $failed
