#!/bin/sh
# Checks what the built QVTRC90.dll binds at load time and what it exports:
# the runtime's eight services and the heap's two by ordinal, nothing but the
# system DLLs and the C library besides, and its two exports at ordinals 1, 2.
set -eu
dll=$1
dump=$(i686-w64-mingw32-objdump -p "$dll")
fail=0
say() { echo "check_imports: $*" >&2; fail=1; }

dlls=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll QVVM90.dll USER32.dll libjkorheap.dll msvcrt.dll " ] || say "imports from: $dlls"

# The ordinals bound from one DLL, sorted.
ordinals() {
  echo "$dump" | awk -v dll="$1" '
    /DLL Name:/ { inside = ($3 == dll) ; next }
    inside && /^\s*$/ { inside = 0 }
    inside && $3 == "<none>" { print $2 }' | sort -n | tr '\n' ' '
}
named() {
  echo "$dump" | awk -v dll="$1" '
    /DLL Name:/ { inside = ($3 == dll) ; next }
    inside && /^\s*$/ { inside = 0 }
    inside && NF == 3 && $3 != "<none>" && $1 != "vma:" { print $3 }'
}
[ "$(ordinals QVVM90.dll)" = "5143 5151 5168 5198 5447 5527 5529 5547 " ] || say "QVVM90 ordinals: $(ordinals QVVM90.dll)"
[ -z "$(named QVVM90.dll)" ] || say "QVVM90 imported by name: $(named QVVM90.dll)"
[ "$(ordinals libjkorheap.dll)" = "13 16 " ] || say "libjkorheap ordinals: $(ordinals libjkorheap.dll)"
[ -z "$(named libjkorheap.dll)" ] || say "libjkorheap imported by name: $(named libjkorheap.dll)"

exports=$(echo "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /\[/ { print $NF } on && /^\s*$/ { on = 0 }')
echo "$dump" | grep -q '^\s*\[   0\] +base\[   1\]' || say "no export at ordinal 1"
echo "$dump" | grep -q '^\s*\[   1\] +base\[   2\]' || say "no export at ordinal 2"
[ "$(echo "$exports" | tr '\n' ' ')" = "TraceMainDispatcher WEP " ] || say "exports: $exports"

[ $fail = 0 ] && echo "QVTRC90.dll binds and exports what it should"
exit $fail
