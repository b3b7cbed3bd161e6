#!/usr/bin/env bash
# The whole check of a fresh machine, as CI runs it:
#   1. installs what is missing (scripts/install-deps.sh; as root);
#   2. builds the default (g++) and asan (clang, ASan + UBSan) presets and runs
#      every test of both, the interop tests against the real servers included;
#   3. builds the tsan preset and runs the load tests under ThreadSanitizer;
#   4. replays every fuzz target over its corpus and fuzzes each briefly
#      (scripts/fuzz-regression.sh);
#   5. cross builds for x86-64 Windows and runs its tests and kyfetch.exe under
#      Wine (scripts/test-windows.sh); KYHTTP_WITH_WINDOWS=0 leaves it out.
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
