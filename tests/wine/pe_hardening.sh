#!/usr/bin/env bash
# The shipped DLL and programs as built: each imports only DLLs that Windows
# itself provides (Wine's own set of them stands in for that list), is
# stripped with its symbols kept beside it in NAME.debug, which shows the
# stack protector compiled in, and its headers ask for Windows 7 (OS and
# subsystem 6.1).
#   pe_hardening.sh OBJDUMP SYSTEM_DLL_FOLDER FILE...
set -uo pipefail
. "$(dirname "$0")/lib.sh"
objdump=$1 system=$2
shift 2

for file in "$@"; do
  headers=$("$objdump" -p "$file") || { fail "objdump -p $file"; continue; }
  while read -r name; do
    [ -e "$system/${name,,}" ] || fail "$file imports $name, which is no system DLL"
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr -d '\r')
  grep -q 'DLL Name: KERNEL32.dll' <<<"$headers" || fail "no import table read from $file"
  # The stack guard seeded by RtlGenRandom, not libssp's CryptoAPI provider,
  # which loads crypt32 and user32 at every start.
  grep -q 'CryptAcquireContext' <<<"$headers" && fail "$file seeds its stack guard through the CryptoAPI"

  for field in MajorOSystemVersion:6 MinorOSystemVersion:1 MajorSubsystemVersion:6 MinorSubsystemVersion:1; do
    got=$(awk -v f="${field%%:*}" '$1 == f { print $2 }' <<<"$headers")
    [ "$got" = "${field#*:}" ] || fail "$file: ${field%%:*} is ${got:-missing}, not ${field#*:}"
  done

  # Stripped: no symbol table left in the file, and a link to its symbols.
  grep -q '^\[' <<<"$("$objdump" -t "$file")" && fail "$file still has its symbol table"
  grep -q '\.gnu_debuglink' <<<"$("$objdump" -h "$file")" || fail "$file has no .gnu_debuglink to its symbols"
  symbols=$("$objdump" -t "$file.debug" 2>/dev/null)
  [ "$(grep -c '^\[' <<<"$symbols")" -gt 1000 ] || fail "no symbols of $file in $file.debug"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector in $file (__stack_chk_fail missing)"
done

checks_done "hardening: $* import only system DLLs, stripped (symbols in .debug), stack protector seeded without the CryptoAPI, Windows 6.1"
