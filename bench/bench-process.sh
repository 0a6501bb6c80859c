#!/usr/bin/env bash
# Whole-process cost of one hook event, against a live hook-collector.
#
#   bench/bench-process.sh [ROUNDS]     (default 200 rounds per comparison)
#   bench/bench-process.sh --quick      (5 rounds: a smoke run, not a measurement)
#
# Builds the release programs it needs and times in alternating rounds
# (bench/spawn_rounds.cc), each comparison on its own rounds so that no third
# program's memory use shifts the pair's figures.
#
# First table, against `hook-collector --output /dev/null`, which acknowledges
# every complete frame at once without parsing, checking or writing it: the
# collector does no work of its own, so what is left is the adapter's.
#   10 KB payload: bench/exchange_only.c, the bare collector exchange (connect,
#                  peer query, one small frame, acknowledgement) and
#                  hook-adapter: adapter / exchange
#                  then the static no-op and the bare exchange: exchange /
#                  no-op, the share of a run that no adapter avoids
#                  then the static no-op and hook-adapter with no options at
#                  all (it gives up on its command line): the runtime's start
#   50 KB payload: the bare exchange and hook-adapter: adapter / exchange
#                  then the static no-op and hook-adapter
#   1 MiB payload: read-only C program (reads stdin, exits) and hook-adapter,
#                  and the minor faults of one run of each
#   the escape-dense and script-dense payloads (bench/payloads.h: source
#   code, JSON inside a string, CJK text): at 10 KB the bare exchange and
#   hook-adapter, at 1 MiB the read-only program and hook-adapter
#   10 KB, 1 MiB:  hook-adapter and a minimal python3 hook
#   then peak resident memory and minor faults of single runs.
# Second, shorter table against a collector that appends every envelope to its
# output file before it acknowledges (what the demo and the tests use):
#   10 KB payload: static no-op and hook-adapter
#   1 MiB payload: read-only program and hook-adapter
# Each comparison prints each program's median and the median of the
# per-round ratios to its first program. Every adapter, exchange and python
# run must be delivered and acknowledged: counted from the first collector's
# stop summary and from the second one's record, and the script fails if a
# count is off. Times are wall-clock and noisy on a shared machine; read the
# ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-200} in
  --quick) ROUNDS=5 ;;
  *[!0-9]* | 0)
    echo "usage: bench/bench-process.sh [ROUNDS | --quick]" >&2
    exit 2
    ;;
  *) ROUNDS=${1:-200} ;;
esac
BUILD=build/release

cmake --preset release >/dev/null
cmake --build --preset release --target hook-adapter hook-collector noop read_only exchange_only \
  spawn_rounds write_payload >/dev/null

# shellcheck source=bench/bench-lib.sh
source bench/bench-lib.sh

# The interpreter itself, not a version-manager shim in front of it.
PYTHON=$(python3 -c 'import sys; print(sys.executable)')
ADAPTER=("$BUILD/hook-adapter" "${ADAPTER_OPTIONS[@]}")
EXCHANGE=("$BUILD/bench/exchange_only" "$ENDPOINT")
PYTHON_HOOK=("$PYTHON" bench/minimal_hook.py "$ENDPOINT" PostToolUse)

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), $("$PYTHON" --version), $ROUNDS rounds per comparison"

expected=0
# compare SIZE[:KIND] [--pair A/B] -- GROUP...: spawn_rounds on the payload of
# SIZE bytes (of KIND, hook by default)
compare() {
  local size=${1%%:*} kind=hook
  [[ $1 == *:* ]] && kind=${1#*:}
  shift
  echo
  echo "-- $size-byte payload ($kind)"
  "$BUILD/bench/spawn_rounds" --rounds "$ROUNDS" --input "$(payload_file "$size" "$kind")" "$@"
}

start_unchecked_collector
echo
echo "==== against hook-collector --output /dev/null (every complete frame acknowledged at once, unchecked)"

compare 10240 -- exchange "${EXCHANGE[@]}" -- adapter "${ADAPTER[@]}"
expected=$((expected + 2 * ROUNDS))
compare 10240 -- noop "$BUILD/bench/noop" -- exchange "${EXCHANGE[@]}"
expected=$((expected + ROUNDS))
compare 10240 -- noop "$BUILD/bench/noop" -- no_options "$BUILD/hook-adapter"
compare 51200 -- exchange "${EXCHANGE[@]}" -- adapter "${ADAPTER[@]}"
expected=$((expected + 2 * ROUNDS))
compare 51200 -- noop "$BUILD/bench/noop" -- adapter "${ADAPTER[@]}"
expected=$((expected + ROUNDS))
compare 1048576 -- read_only "$BUILD/bench/read_only" -- adapter "${ADAPTER[@]}"
expected=$((expected + ROUNDS))
single_run read_only 1048576 "$BUILD/bench/read_only"
single_run adapter 1048576 "${ADAPTER[@]}"
expected=$((expected + 1))
for kind in source json cjk; do
  compare "10240:$kind" -- exchange "${EXCHANGE[@]}" -- adapter "${ADAPTER[@]}"
  expected=$((expected + 2 * ROUNDS))
  compare "1048576:$kind" -- read_only "$BUILD/bench/read_only" -- adapter "${ADAPTER[@]}"
  expected=$((expected + ROUNDS))
  single_run adapter "1048576:$kind" "${ADAPTER[@]}"
  expected=$((expected + 1))
done
compare 10240 --pair python/adapter -- adapter "${ADAPTER[@]}" -- python "${PYTHON_HOOK[@]}"
expected=$((expected + 2 * ROUNDS))
compare 1048576 --pair python/adapter -- adapter "${ADAPTER[@]}" -- python "${PYTHON_HOOK[@]}"
expected=$((expected + 2 * ROUNDS))

echo
echo "-- single runs: peak resident memory, minor page faults"
for size in 10240 51200; do
  single_run adapter "$size" "${ADAPTER[@]}"
  expected=$((expected + 1))
done
single_run noop 10240 "$BUILD/bench/noop"

expect_acknowledged_unchecked "$expected"
echo
echo "all $expected adapter, exchange and python runs acknowledged"

start_collector
echo
echo "==== against hook-collector --output FILE (every envelope appended to the file before it is acknowledged)"
compare 10240 -- noop "$BUILD/bench/noop" -- adapter "${ADAPTER[@]}"
compare 1048576 -- read_only "$BUILD/bench/read_only" -- adapter "${ADAPTER[@]}"
expect_delivered $((2 * ROUNDS))
echo
echo "all $((2 * ROUNDS)) adapter runs delivered and recorded"
