#!/usr/bin/env bash
# Builds sortivo natively and makes its Debian package, build/sortivo_<version>_<arch>.deb.
#   bash scripts/deb.sh        then: sudo apt install ./build/sortivo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j"${SORTIVO_JOBS:-$(nproc)}" --target sortivo sortivo_docs
(cd build && cpack --config native/CPackConfig.cmake -G DEB -B "$PWD/deb" >/dev/null)
mv build/deb/sortivo_*.deb build/
rm -rf build/deb
ls build/sortivo_*.deb
