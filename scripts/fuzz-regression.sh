#!/usr/bin/env bash
# Builds the fuzz preset, runs every target over its committed corpus (the
# seeds and every crash found so far must pass) and then fuzzes each one for
# a short while on a scratch copy of that corpus. The targets run side by
# side; the whole stage stays within a few minutes.
#   scripts/fuzz-regression.sh [seconds of fuzzing per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== fuzz"
seconds=${1:-20}
targets=(response_header chunked_body url uri_reference digest ntlm negotiate base64 socks fetch tls_records system_proxy)
build=build/fuzz
work=$build/regression

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

rm -rf "$work"
mkdir -p "$work"
pids=()
for target in "${targets[@]}"; do
  (
    corpus=fuzz/corpus/$target
    scratch=$work/$target
    mkdir -p "$scratch/corpus" "$scratch/crashes"
    cp "$corpus"/* "$scratch/corpus/"
    binary=$build/fuzz/fuzz_$target
    # Every committed input once: seeds and the crashes found before.
    "$binary" -runs=0 "$corpus" >"$scratch/replay.log" 2>&1
    "$binary" -dict=fuzz/fuzz.dict -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$scratch/crashes/" "$scratch/corpus" >"$scratch/fuzz.log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$work/$target/fuzz.log" | awk '{print $2}')
    echo "fuzz $target: corpus passed, ${runs:-0} executions, nothing found"
  else
    failed=1
    echo "fuzz $target: FAILED (logs and inputs in $work/$target)" >&2
    tail -n 30 "$work/$target"/*.log >&2 || true
  fi
done
exit $failed
