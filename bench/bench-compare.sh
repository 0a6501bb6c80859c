#!/usr/bin/env bash
# The paired effect of a change: two hook-adapter builds timed in the same
# alternating rounds, against a collector that acknowledges every frame at
# once (hook-collector --output /dev/null).
#
#   bench/bench-compare.sh OLD-ADAPTER NEW-ADAPTER [ROUNDS]   (default 200)
#
# For the 10 KB, 50 KB and 1 MiB benchmark payloads, and the escape-dense and
# script-dense ones at 10 KB and 1 MiB (bench/payloads.h), it prints each build's
# median time and the median of the per-round ratios NEW / OLD, wall-clock and
# processor time; below 1 the change made a run cheaper. Then the peak memory
# and minor page faults of one run of each. Every timed run of both builds must be
# acknowledged: the collector's stop summary is checked. Build the two
# adapters first, say from two worktrees (cmake --build --preset release
# --target hook-adapter), and copy them aside.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2)); then
  echo "usage: bench/bench-compare.sh OLD-ADAPTER NEW-ADAPTER [ROUNDS]" >&2
  exit 2
fi
OLD=$1
NEW=$2
ROUNDS=${3:-200}
BUILD=build/release

cmake --preset release >/dev/null
cmake --build --preset release --target hook-collector spawn_rounds write_payload >/dev/null

# shellcheck source=bench/bench-lib.sh
source bench/bench-lib.sh
start_unchecked_collector

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), $ROUNDS rounds per payload"
echo "old: $OLD"
echo "new: $NEW"

expected=0
for payload in 10240 51200 1048576 10240:source 1048576:source 10240:json 1048576:json 10240:cjk 1048576:cjk; do
  size=${payload%%:*} kind=hook
  [[ $payload == *:* ]] && kind=${payload#*:}
  echo
  echo "-- $size-byte payload ($kind)"
  "$BUILD/bench/spawn_rounds" --rounds "$ROUNDS" --input "$(payload_file "$size" "$kind")" \
    -- old "$OLD" "${ADAPTER_OPTIONS[@]}" -- new "$NEW" "${ADAPTER_OPTIONS[@]}"
  expected=$((expected + 2 * ROUNDS))
done

echo
echo "-- peak resident memory and minor page faults of one run"
for size in 10240 1048576; do
  for build in OLD NEW; do
    single_run "$build" "$size" "${!build}" "${ADAPTER_OPTIONS[@]}"
    expected=$((expected + 1))
  done
done

expect_acknowledged_unchecked "$expected"
echo
echo "all $expected runs acknowledged"
