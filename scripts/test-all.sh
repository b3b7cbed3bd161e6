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
# A stage that fails does not stop the later ones. The end is a summary: one
# line per stage with its result and time, and the tests that failed by
# name. The exit status is 0 only when every stage passed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

jobs=$(nproc)
stageLines=()
stagesRun=0
failedStages=0

# The tests that the last ctest run in a build folder saw fail, one per line.
failedTestsOf() {
  local log="$1/Testing/Temporary/LastTestsFailed.log"
  if [ -f "$log" ]; then
    sed 's/^[0-9]*://' "$log"
  fi
}

forgetFailedTests() {
  local folder
  for folder in "$@"; do
    rm -f "$folder/Testing/Temporary/LastTestsFailed.log"
  done
}

# runStage NAME LISTER COMMAND...: runs the command, then keeps NAME's
# result, its time and, when it failed, the test names that LISTER prints.
runStage() {
  local name=$1
  local lister=$2
  shift 2
  local start=$SECONDS
  local result=pass
  if ! "$@"; then
    result=FAIL
    failedStages=$((failedStages + 1))
  fi
  local line
  line=$(printf '%-22s %-4s %5d s' "$name" "$result" $((SECONDS - start)))
  if [ "$result" = FAIL ]; then
    local failed
    failed=$("$lister")
    if [ -n "$failed" ]; then
      line+=$'\n'$(printf '%s\n' "$failed" | sed 's/^/    failed: /')
    else
      line+=$'\n'"    no test failed: the stage's output above says what did"
    fi
  fi
  stagesRun=$((stagesRun + 1))
  stageLines+=("$line")
}

dependencies() {
  echo "== dependencies"
  scripts/install-deps.sh
}

presetStage() {
  local preset=$1
  shift
  echo "== preset $preset"
  forgetFailedTests "build/$preset"
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs" &&
    ctest --preset "$preset" "$@"
}

# ThreadSanitizer over the load tests only (32 threads fetching at once):
# the one place where the library meets threads, and a short build.
tsanStage() {
  presetStage tsan
}

fuzzLog=build/fuzz-regression.log
fuzzStage() {
  mkdir -p build
  scripts/fuzz-regression.sh 2>&1 | tee "$fuzzLog"
}

# The x86-64 Windows build, its tests under Wine and kyfetch.exe against the
# real peers.
windowsStage() {
  forgetFailedTests build/windows build/windows-interop
  scripts/test-windows.sh
}

noTests() { :; }
defaultTests() { failedTestsOf build/default; }
asanTests() { failedTestsOf build/asan; }
tsanTests() { failedTestsOf build/tsan; }
fuzzTargets() { sed -n 's/^fuzz \(.*\): FAILED.*/fuzz_\1/p' "$fuzzLog" 2>/dev/null; }
windowsTests() {
  failedTestsOf build/windows
  failedTestsOf build/windows-interop
}

runStage dependencies noTests dependencies
runStage "preset default" defaultTests presetStage default -j "$jobs"
runStage "preset asan" asanTests presetStage asan -j "$jobs"
runStage "preset tsan (load)" tsanTests tsanStage
runStage fuzz fuzzTargets fuzzStage
if [ "${KYHTTP_WITH_WINDOWS:-1}" = 1 ]; then
  runStage windows windowsTests windowsStage
else
  stageLines+=("$(printf '%-22s %s' windows 'skipped (KYHTTP_WITH_WINDOWS=0)')")
fi

echo
echo "== summary"
for line in "${stageLines[@]}"; do
  echo "$line"
done
if [ "$failedStages" -ne 0 ]; then
  echo "test-all: FAILED ($failedStages of $stagesRun stages)"
  exit 1
fi
echo "test-all: passed"
