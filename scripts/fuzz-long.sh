#!/usr/bin/env bash
# The long fuzzing runs, outside CI: each target in turn with several worker
# processes for a fixed time, on a working corpus under build/fuzz/long that
# starts from the committed one. Prints the executions per target; crashes
# land in build/fuzz/long/<target>/crashes. With --merge, the new inputs
# that add coverage are minimised into fuzz/corpus/<target> afterwards.
#   scripts/fuzz-long.sh [--merge] [seconds per target (3600)] [workers (4)] [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = --merge ]; then
  merge=1
  shift
fi
seconds=${1:-3600}
workers=${2:-4}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(response_header chunked_body url uri_reference digest ntlm negotiate base64 socks fetch tls_records)
build=build/fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
binaries=$(pwd)/$build/fuzz
dictionary=$(pwd)/fuzz/fuzz.dict

for target in "${targets[@]}"; do
  home=$build/long/$target
  mkdir -p "$home/corpus" "$home/crashes"
  cp -n fuzz/corpus/"$target"/* "$home/corpus/" 2>/dev/null || true
  rm -f "$home"/fuzz-*.log
  # libFuzzer writes one log per job into the folder it runs in.
  (cd "$home" && nice -n 10 "$binaries/fuzz_$target" -jobs="$workers" -workers="$workers" \
    -dict="$dictionary" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=crashes/ corpus >/dev/null 2>&1) || true
  runs=$(cat "$home"/fuzz-*.log 2>/dev/null |
    awk '/stat::number_of_executed_units/ {sum += $2} END {print sum + 0}')
  crashes=$(find "$home/crashes" -type f | wc -l)
  echo "fuzz $target: $runs executions in ${seconds}s on $workers workers, $crashes crash inputs"
  if [ "$merge" = 1 ]; then
    "$binaries/fuzz_$target" -merge=1 fuzz/corpus/"$target" "$home/corpus" >/dev/null 2>&1
  fi
done
