#!/usr/bin/env bash
# Whole-process cost of one hook event, against a live hook-collector.
#
#   scripts/bench-process.sh [ROUNDS]     (default 200 rounds per comparison)
#
# Builds the release programs it needs, starts a collector, and times in
# alternating rounds (bench/spawn_rounds.cc), each comparison on its own so
# that no third program's memory use shifts the pair's figures:
#   10 KB payload: static no-op C program and hook-adapter;
#                  then hook-adapter and a minimal python3 hook;
#                  then the static no-op and bench/exchange_only.c, the bare
#                  collector exchange (connect, frame, acknowledgement) with
#                  nothing else: the share of a run that no adapter avoids
#   50 KB payload: static no-op and hook-adapter
#   1 MiB payload: read-only C program (reads stdin, exits) and hook-adapter;
#                  then hook-adapter and the minimal python3 hook
# printing each median and the median of the per-round ratios. Every adapter
# and python run must be delivered and acknowledged: the collector's record is
# counted at the end, and the script fails if an envelope is missing. Then
# peak resident memory (/usr/bin/time -f %M) and minor faults of single
# adapter runs. Times are wall-clock and noisy on a shared machine; read the
# ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${1:-200}
BUILD=build/release

cmake --preset release >/dev/null
cmake --build --preset release --target hook-adapter hook-collector noop read_only exchange_only \
  spawn_rounds write_payload >/dev/null

# shellcheck source=scripts/bench-lib.sh
source scripts/bench-lib.sh
start_collector

# The interpreter itself, not a version-manager shim in front of it.
PYTHON=$(python3 -c 'import sys; print(sys.executable)')
ADAPTER=("$BUILD/hook-adapter" "${ADAPTER_OPTIONS[@]}")
PYTHON_HOOK=("$PYTHON" bench/minimal_hook.py "$ENDPOINT" PostToolUse)

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), $("$PYTHON" --version)"

expected=0
compare() {  # compare SIZE GROUP...: spawn_rounds on the payload of SIZE bytes
  local size=$1
  shift
  echo
  echo "-- $size-byte payload"
  "$BUILD/bench/spawn_rounds" --rounds "$ROUNDS" --input "$(payload_file "$size")" "$@"
}

compare 10240 -- noop "$BUILD/bench/noop" -- adapter "${ADAPTER[@]}"
expected=$((expected + ROUNDS))
compare 10240 --pair python/adapter -- adapter "${ADAPTER[@]}" -- python "${PYTHON_HOOK[@]}"
expected=$((expected + 2 * ROUNDS))
compare 10240 -- noop "$BUILD/bench/noop" -- exchange_only "$BUILD/bench/exchange_only" "$ENDPOINT"
expected=$((expected + ROUNDS))
compare 51200 -- noop "$BUILD/bench/noop" -- adapter "${ADAPTER[@]}"
expected=$((expected + ROUNDS))
compare 1048576 -- read_only "$BUILD/bench/read_only" -- adapter "${ADAPTER[@]}"
expected=$((expected + ROUNDS))
compare 1048576 --pair python/adapter -- adapter "${ADAPTER[@]}" -- python "${PYTHON_HOOK[@]}"
expected=$((expected + 2 * ROUNDS))

echo
echo "-- single adapter runs: peak resident memory, minor page faults"
for size in 10240 51200 1048576; do
  /usr/bin/time -o "$WORK/time.txt" -f "adapter, $size bytes: %M KiB peak resident, %R minor faults" \
    "${ADAPTER[@]}" <"$(payload_file "$size")"
  cat "$WORK/time.txt"
  expected=$((expected + 1))
done
for floor in noop read_only; do
  /usr/bin/time -o "$WORK/time.txt" -f "$floor, 1 MiB on stdin: %M KiB peak resident, %R minor faults" \
    "$BUILD/bench/$floor" <"$(payload_file 1048576)"
  cat "$WORK/time.txt"
done

expect_delivered "$expected"
echo
echo "all $expected adapter and python runs delivered and acknowledged"
