#!/usr/bin/env bash
# The main job: builds the library and runs the tests of what exists.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -LE interop
