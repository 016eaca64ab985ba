# Sourced by the tests that need a Wine prefix of their own (a copy of the
# template), so that the shared prefix stays as the fixture made it.
#   own_prefix ROOT NAME [ARCH]  WINEPREFIX=ROOT/NAME/prefix with its own TMPDIR
#                                and a persistent wineserver; all gone at exit.
#                                ARCH (win32, win64) overrides the build's bitness
# Also the plug-in's fixed identifiers and the keys that registration records.

CLSID='{1D03D38B-A04D-416C-AA4F-9571988A5A88}'
IID='{F34713AF-7496-4B50-80D5-CF2AD5D1C68C}'
LIBID='{F84A49A4-0A68-4BE9-B9CD-F19403A64B6B}'
registered_keys=("HKCR\\CLSID\\$CLSID" "HKCR\\Sortivo.Organise" "HKCR\\Interface\\$IID" "HKCR\\TypeLib\\$LIBID")

# cscript of a bitness: cscript_of 32|64 ARGS... (`wine cscript` is the 32-bit one).
cscript_of() {
  local bits=$1; shift
  if [ "$bits" = 64 ]; then "$(command -v wine64 || echo /usr/lib/wine/wine64)" cscript "$@"; else wine cscript "$@"; fi
}

own_prefix() {
  local root=$1 arch=${3:-} here template
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  own_work=$root/$2
  rm -rf "$own_work"
  mkdir -p "$own_work/tmp"
  WINEARCH="$(cat "$root/winearch" 2>/dev/null || echo win32)"
  template=$root/template
  # A prefix of the other bitness has a template of its own.
  if [ -n "$arch" ] && [ "$arch" != "$WINEARCH" ]; then WINEARCH=$arch template=$root/template-$arch; fi
  export WINEARCH
  "$here/prefix.sh" template "$template" "$WINEARCH" || exit 1
  cp -a "$template" "$own_work/prefix"
  export WINEPREFIX=$own_work/prefix TMPDIR=$own_work/tmp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'wineserver -k </dev/null >/dev/null 2>&1; rm -rf "$own_work"' EXIT
}
