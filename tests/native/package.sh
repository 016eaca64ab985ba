#!/usr/bin/env bash
# sortivo installed as a user would have it:
#   - `cmake --install` into a fresh prefix puts the program, its man page, the
#     three completions and the documentation where each belongs, and the
#     installed program runs;
#   - the Debian package (CPack) is named sortivo_<version>_<arch>.deb, has its
#     dependencies from the binary, lintian finds no error in it, installed
#     by dpkg into a throwaway root its sortivo runs, and removed it leaves
#     nothing but dpkg's own records;
#   - the user unit of `sortivo watch`, where the source has one, goes to
#     lib/systemd/user/ with its ExecStart naming the installed program.
#   package.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
source=$(realpath "$1") build=$(realpath "$2") version=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install failed"; }
for f in bin/sortivo share/man/man1/sortivo.1 share/bash-completion/completions/sortivo share/zsh/site-functions/_sortivo \
         share/fish/vendor_completions.d/sortivo.fish share/doc/sortivo/README.md share/doc/sortivo/docs/cli.md \
         share/doc/sortivo/copyright; do
  [ -s "$work/prefix/$f" ] || fail "cmake --install did not put $f"
done
[ "$("$work/prefix/bin/sortivo" --version)" = "sortivo $version" ] || fail "the installed sortivo: $("$work/prefix/bin/sortivo" --version 2>&1)"
unit=lib/systemd/user/sortivo-watch.service
if [ -f "$source/packaging/sortivo-watch.service" ] || [ -f "$source/cli/sortivo-watch.service" ]; then
  grep -qx "ExecStart=$work/prefix/bin/sortivo watch.*" "$work/prefix/$unit" 2>/dev/null ||
    fail "the unit of sortivo watch: $(grep ExecStart "$work/prefix/$unit" 2>&1)"
else
  unit=""
fi
MANWIDTH=80 man -l "$work/prefix/share/man/man1/sortivo.1" 2>&1 | grep -q '^ *sortivo rules remove' ||
  fail "man -l does not show the command 'rules remove'"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$work/deb/sortivo_${version}_$arch.deb
if [ -f "$deb" ]; then
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package's Depends has no libc6: $(dpkg-deb -f "$deb" Depends)"
  if command -v lintian >/dev/null; then
    lintian "$deb" >"$work/lintian.log" 2>&1
    grep -q '^E:' "$work/lintian.log" && fail "lintian: $(grep '^E:' "$work/lintian.log")"
  else
    fail "no lintian (scripts/install-deps.sh installs it)"
  fi
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  # The throwaway root has no libc6 package of its own: the dependency is the host's.
  dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i into a throwaway root failed"; }
  [ "$("$work/root/usr/bin/sortivo" --version)" = "sortivo $version" ] || fail "sortivo from the package: $("$work/root/usr/bin/sortivo" --version 2>&1)"
  for f in usr/share/man/man1/sortivo.1.gz usr/share/bash-completion/completions/sortivo usr/share/zsh/site-functions/_sortivo \
           usr/share/fish/vendor_completions.d/sortivo.fish usr/share/doc/sortivo/copyright usr/share/doc/sortivo/changelog.gz; do
    [ -s "$work/root/$f" ] || fail "the package lacks /$f"
  done
  [ -z "$unit" ] || grep -qx 'ExecStart=/usr/bin/sortivo watch.*' "$work/root/usr/$unit" 2>/dev/null ||
    fail "the package's unit of sortivo watch: $(grep ExecStart "$work/root/usr/$unit" 2>&1)"
  dpkg --root="$root" --force-script-chrootless -r sortivo >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
  left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
  [ -z "$left" ] || fail "the removed package left $left"
else
  fail "no $(basename "$deb"): $(ls "$work/deb" 2>&1)"
fi

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "package: cmake --install and $(basename "$deb") (lintian: no error) give a sortivo that runs; dpkg -r leaves nothing"
