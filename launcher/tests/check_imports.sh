#!/bin/sh
# Checks what the built launcher asks of the system loader: the GUI
# subsystem, imports from KERNEL32.dll, msvcrt.dll (the toolchain's C
# library) and QVVM90.dll only, and from QVVM90.dll only RunApplication, by
# name. Usage: check_imports.sh OBJDUMP EXECUTABLE
set -eu
objdump=$1
exe=$2
dump=$("$objdump" -p "$exe")
fail() { echo "check_imports: $exe: $*" >&2; exit 1; }

echo "$dump" | grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' || fail "not the GUI subsystem"
dlls=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll QVVM90.dll msvcrt.dll " ] || fail "imports from: $dlls"

# The lines of QVVM90.dll's import table: hint-name entries up to the next DLL.
runtime=$(echo "$dump" | awk '/DLL Name: QVVM90.dll/ {on = 1; next} /DLL Name:/ {on = 0} on && (NF == 2 || NF == 3) && $1 ~ /^[0-9a-f]+$/ {print $NF}')
[ "$runtime" = "RunApplication" ] || fail "imports from QVVM90.dll: $runtime"
echo "$dump" | awk '/DLL Name: KERNEL32.dll/ {on = 1; next} /DLL Name:/ {on = 0} on {print $NF}' | grep -qx GetCommandLineA ||
  fail "does not import GetCommandLineA"
echo "check_imports: $exe: GUI subsystem; imports KERNEL32.dll, msvcrt.dll and RunApplication from QVVM90.dll"
