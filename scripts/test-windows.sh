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

# kyfetch.exe against real servers and proxies: a small Linux build of the
# test that starts them and runs kyfetch.exe under Wine in the same prefix.
echo "== kyfetch.exe under Wine against the real peers"
kyfetch_exe="$PWD/build/windows/tools/kyfetch/kyfetch.exe"
interop=build/windows-interop
cmake -S . -B "$interop" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DKYHTTP_BUILD_TOOLS=OFF -DKYHTTP_WINDOWS_KYFETCH="$kyfetch_exe" \
  -DKYHTTP_WINEPREFIX="$PWD/build/windows/wineprefix" >/dev/null
cmake --build "$interop" -j "$jobs" --target test_windows_interop
ctest --test-dir "$interop" -L windows-interop --output-on-failure
