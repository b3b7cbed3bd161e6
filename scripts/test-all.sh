#!/usr/bin/env bash
# The whole check of a fresh machine: installs what is missing, builds the
# default and the sanitizer presets and runs every test of both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
for preset in default asan; do
  echo "== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# ThreadSanitizer over the load tests only (32 threads fetching at once):
# the one place where the library meets threads, and a short build.
echo "== preset tsan (load tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan
scripts/fuzz-regression.sh
# The x86-64 Windows build, its tests under Wine and kyfetch.exe against the
# real peers; KYHTTP_WITH_WINDOWS=0 leaves it out.
if [ "${KYHTTP_WITH_WINDOWS:-1}" = 1 ]; then
  scripts/test-windows.sh
fi
