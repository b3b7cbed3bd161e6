#!/usr/bin/env bash
# The Windows check from this Linux machine: cross builds kyhttp, its tests
# and kyfetch.exe for x86-64 Windows with mingw-w64 (preset "windows") and runs
# the tests under wine64. Installs the toolchain and Wine when missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

KYHTTP_WITH_WINDOWS=1 scripts/install-deps.sh
jobs=$(nproc)
echo "== preset windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
