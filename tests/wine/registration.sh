#!/usr/bin/env bash
# regsvr32 registers and unregisters FileSortivo.dll; `wine reg query` shows
# each key appear and go. Runs in a prefix of its own (a copy of the template).
#   registration.sh ROOT DLL
set -uo pipefail
root=$1 dll=$2
. "$(dirname "$0")/lib.sh"
own_prefix "$root" registration
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$WINEPREFIX/drive_c/Plug in"
cp "$dll" "$WINEPREFIX/drive_c/Plug in/FileSortivo.dll"
DLL='C:\Plug in\FileSortivo.dll'

# `wine reg` is the 32-bit reg.exe; a 64-bit DLL registers in the 64-bit view.
view=(); [ "$WINEARCH" = win64 ] && view=(/reg:64)
query() { wine reg query "$@" "${view[@]}" 2>/dev/null | tr -d '\r'; }
# key, value name (or "" for the default), expected data
expect_value() {
  local out
  if [ -z "$2" ]; then out=$(query "$1" /ve); else out=$(query "$1" /v "$2"); fi
  grep -qF "$3" <<<"$out" || fail "$1 [${2:-default}] should be '$3', reg query said: $out"
}
expect_no_key() { if wine reg query "$1" "${view[@]}" >/dev/null 2>&1; then fail "key still there: $1"; fi; }

for k in "${registered_keys[@]}"; do expect_no_key "$k"; done

# Leftovers of another server under the class key: registration rewrites the key whole.
wine reg add "HKCR\\CLSID\\$CLSID\\TreatAs" /ve /d '{00000000-0000-0000-0000-00000000BAD1}' /f "${view[@]}" >/dev/null 2>&1
wine reg add "HKCR\\CLSID\\$CLSID\\LocalServer32" /ve /d 'C:\gone\server.exe' /f "${view[@]}" >/dev/null 2>&1

wine regsvr32 /s "$DLL" </dev/null >/dev/null 2>&1
rc=$?
[ $rc -eq 0 ] || fail "regsvr32 exited with $rc"

expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$DLL"
expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" ThreadingModel Apartment
expect_value "HKCR\\CLSID\\$CLSID\\ProgID" "" Sortivo.Organise
expect_value "HKCR\\CLSID\\$CLSID\\TypeLib" "" "$LIBID"
expect_value "HKCR\\Sortivo.Organise\\CLSID" "" "$CLSID"
expect_value "HKCR\\Interface\\$IID" "" _Organise
expect_value "HKCR\\Interface\\$IID\\TypeLib" "" "$LIBID"
expect_value "HKCR\\Interface\\$IID\\ProxyStubClsid32" "" "{00020424-0000-0000-C000-000000000046}"
expect_value "HKCR\\TypeLib\\$LIBID\\1.0" "" Sortivo
expect_value "HKCR\\TypeLib\\$LIBID\\1.0\\409\\$WINEARCH" "" "$DLL"
# The language-neutral entry, where the universal marshaler looks.
expect_value "HKCR\\TypeLib\\$LIBID\\1.0\\0\\$WINEARCH" "" "$DLL"
expect_no_key "HKCR\\CLSID\\$CLSID\\TreatAs"
expect_no_key "HKCR\\CLSID\\$CLSID\\LocalServer32"
bits=32; [ "$WINEARCH" = win64 ] && bits=64
created=$(cscript_of $bits //nologo "$(winepath -w "$here/create.vbs")" </dev/null 2>/dev/null | tr -d '\r')
grep -qF 'created photo.jpg' <<<"$created" || fail "CreateObject after registration: $created"

# Registering again over an existing registration is fine.
wine regsvr32 /s "$DLL" </dev/null >/dev/null 2>&1 || fail "second regsvr32 exited with $?"

wine regsvr32 /s /u "$DLL" </dev/null >/dev/null 2>&1
rc=$?
[ $rc -eq 0 ] || fail "regsvr32 /u exited with $rc"
for k in "${registered_keys[@]}"; do expect_no_key "$k"; done

# Unregistering what is not registered is not an error either.
wine regsvr32 /s /u "$DLL" </dev/null >/dev/null 2>&1 || fail "second regsvr32 /u exited with $?"

# The current user's registration (DllInstall): all under HKCU\Software\Classes,
# nothing under HKLM; /u removes it again.
user_keys=("${registered_keys[@]/#HKCR/HKCU\\Software\\Classes}")
wine regsvr32 /s /n /i:user "$DLL" </dev/null >/dev/null 2>&1 || fail "regsvr32 /n /i:user exited with $?"
for k in "${registered_keys[@]}"; do expect_no_key "${k/#HKCR/HKLM\\Software\\Classes}"; done
expect_value "HKCU\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "" "$DLL"
expect_value "HKCU\\Software\\Classes\\Sortivo.Organise\\CLSID" "" "$CLSID"
expect_value "HKCU\\Software\\Classes\\Interface\\$IID\\TypeLib" "" "$LIBID"
expect_value "HKCU\\Software\\Classes\\TypeLib\\$LIBID\\1.0\\0\\$WINEARCH" "" "$DLL"
wine regsvr32 /s /u /n /i:user "$DLL" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u /n /i:user exited with $?"
for k in "${user_keys[@]}"; do expect_no_key "$k"; done
if wine regsvr32 /s /n /i:everyone "$DLL" </dev/null >/dev/null 2>&1; then fail "regsvr32 /n /i:everyone succeeded"; fi
for k in "${user_keys[@]}" "${registered_keys[@]}"; do expect_no_key "$k"; done

# A copy registered from another folder since: unregistering the old copy
# leaves the newer one's registration whole.
mkdir -p "$WINEPREFIX/drive_c/Newer"
cp "$dll" "$WINEPREFIX/drive_c/Newer/FileSortivo.dll"
NEWER='C:\Newer\FileSortivo.dll'
wine regsvr32 /s "$DLL" </dev/null >/dev/null 2>&1 || fail "regsvr32 of the old copy exited with $?"
wine regsvr32 /s "$NEWER" </dev/null >/dev/null 2>&1 || fail "regsvr32 of the newer copy exited with $?"
wine regsvr32 /s /u "$DLL" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u of the old copy exited with $?"
expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$NEWER"
expect_value "HKCR\\Sortivo.Organise\\CLSID" "" "$CLSID"
expect_value "HKCR\\Interface\\$IID\\TypeLib" "" "$LIBID"
for locale in 409 0; do expect_value "HKCR\\TypeLib\\$LIBID\\1.0\\$locale\\$WINEARCH" "" "$NEWER"; done
created=$(cscript_of $bits //nologo "$(winepath -w "$here/create.vbs")" </dev/null 2>/dev/null | tr -d '\r')
grep -qF 'created photo.jpg' <<<"$created" || fail "CreateObject after the old copy's unregistration: $created"
wine regsvr32 /s /u "$NEWER" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u of the newer copy exited with $?"
for k in "${registered_keys[@]}"; do expect_no_key "$k"; done

checks_done "registration: all keys registered and removed, for the machine and for the user; a newer copy kept"
