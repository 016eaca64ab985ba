#!/usr/bin/env bash
# The shipped DLL as built: it imports only DLLs that Windows itself provides
# (Wine's own set of them stands in for that list), it is stripped with its
# symbols kept beside it in NAME.debug, which shows the stack protector
# compiled in, and its headers ask for Windows 7 (OS and subsystem 6.1).
#   pe_hardening.sh DLL OBJDUMP SYSTEM_DLL_FOLDER
set -uo pipefail
dll=$1 objdump=$2 system=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$dll") || { echo "FAIL: objdump -p $dll"; exit 1; }
while read -r name; do
  [ -e "$system/${name,,}" ] || fail "imports $name, which is no system DLL"
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr -d '\r')
grep -q 'DLL Name: KERNEL32.dll' <<<"$headers" || fail "no import table read"

for field in MajorOSystemVersion:6 MinorOSystemVersion:1 MajorSubsystemVersion:6 MinorSubsystemVersion:1; do
  got=$(awk -v f="${field%%:*}" '$1 == f { print $2 }' <<<"$headers")
  [ "$got" = "${field#*:}" ] || fail "${field%%:*} is ${got:-missing}, not ${field#*:}"
done

# Stripped: no symbol table left in the DLL, and a link to its symbols.
grep -q '^\[' <<<"$("$objdump" -t "$dll")" && fail "the DLL still has its symbol table"
grep -q '\.gnu_debuglink' <<<"$("$objdump" -h "$dll")" || fail "the DLL has no .gnu_debuglink to its symbols"
[ -f "$dll.debug" ] || fail "no $dll.debug beside the DLL"
symbols=$("$objdump" -t "$dll.debug" 2>/dev/null)
grep -q 'DllGetClassObject' <<<"$symbols" || fail "$dll.debug holds no symbols of the DLL"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector in the DLL (__stack_chk_fail missing)"

if [ $failures -ne 0 ]; then echo "$failures hardening check(s) of $dll failed"; exit 1; fi
echo "hardening: $(basename "$dll") imports only system DLLs, stripped (symbols in .debug), stack protector, Windows 6.1"
