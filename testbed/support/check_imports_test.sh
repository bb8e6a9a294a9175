#!/bin/sh
# The import check on a built DLL against expectations it does not meet:
# each check that fails names the module and what it found, and the exit
# code is 1; an unknown check is an error too.
#   check_imports_test.sh OBJDUMP DLL
set -eu
here=$(cd "$(dirname "$0")" && pwd)
objdump=$1
dll=$2
. "$here/expect.sh"

# expect NAME CODE MESSAGE CHECK...: the import check on the DLL.
expect() {
  name=$1 code=$2 message=$3
  shift 3
  expect_run "$name" "$code" "$message" sh "$here/check_imports.sh" "$objdump" "$dll" "$@"
}

expect "what it binds" 0 "check_imports: $dll:" "ordinals:libjkorheap.dll=16 13" "exports=TraceMainDispatcher WEP"
expect "a DLL too many" 1 "imports from: KERNEL32.dll QVVM90.dll USER32.dll libjkorheap.dll msvcrt.dll (expected" \
  "dlls=KERNEL32.dll QVVM90.dll USER32.dll msvcrt.dll"
expect "an ordinal missing" 1 "binds from libjkorheap.dll: #13 #16 (expected #13)" "ordinals:libjkorheap.dll=13"
expect "by ordinal, not by name" 1 "binds from QVVM90.dll: #5143" "names:QVVM90.dll=rtAllocText"
expect "an import it lacks" 1 "does not bind GetCommandLineA from KERNEL32.dll" "imports:KERNEL32.dll=GetCommandLineA"
expect "exports in another order" 1 "exports: TraceMainDispatcher WEP (expected WEP TraceMainDispatcher)" \
  "exports=WEP TraceMainDispatcher"
expect "not a GUI program" 1 "not the GUI subsystem" subsystem=gui
expect "every failed check reported (first)" 1 "binds from libjkorheap.dll" "ordinals:libjkorheap.dll=13" subsystem=gui
expect "every failed check reported (second)" 1 "not the GUI subsystem" "ordinals:libjkorheap.dll=13" subsystem=gui
expect "an unknown check" 1 "unknown check bogus=1" bogus=1
exit $failed
