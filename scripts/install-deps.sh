#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent and quiet; retries apt-get once.
set -euo pipefail

PACKAGES=(cmake g++ make googletest libgtest-dev
          wine wine32:i386 wine64 g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libwine-dev
          xvfb imagemagick x11-utils nsis clang libclang-rt-14-dev clang-format-14 clang-tidy-14 python3
          fuse3 exfat-fuse exfatprogs fusefat dosfstools e2fsprogs
          dpkg-dev lintian man-db zsh fish)

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_ dpkg --add-architecture i386
fi
apt_() {
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}
echo "installing: ${missing[*]}" >&2
apt_ "${missing[@]}" || { sleep 5; apt_ "${missing[@]}"; }
