#!/usr/bin/env bash
# Deterministic cost budget of one hook event, part of scripts/test.sh.
#
#   scripts/budget.sh      (after a release build: build/release)
#
# For each payload below (10 KB and 1 MiB of the mixed hook payload, and of
# the escape-dense and script-dense ones of bench/payloads.h) it runs the adapter against a live
# hook-collector and counts, for one delivered and acknowledged run:
#  - user-space instructions, under valgrind --tool=callgrind. Valgrind runs
#    the program some 50 times slower, so the 250 ms watchdog could end a big
#    run before delivery; the count is taken on bench/hook-adapter-budget, the
#    adapter's own main built with a 60 s deadline and nothing else changed.
#  - heap allocations (calls into malloc, calloc and realloc) in that run,
#    from the same callgrind record: the adapter is static, so an allocator
#    preload would see nothing.
#  - minor page faults (/usr/bin/time -f %R) of the product binary itself;
#    the median of three runs.
# Each figure is compared with its budget below, and every run must have
# reached the collector, or its numbers would mean nothing. Counts, not
# times: they do not flap on a busy machine, and a real regression moves them.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/release
# The figures of the parse loop's inlined steps plus about 10 % (instructions
# 198,614, 151,107, 182,349 and 195,784 at 10 KB of hook, source, json and
# cjk; 11,325,838, 5,917,712, 9,271,629 and 10,710,427 at 1 MiB; 30
# allocations and 56-57 faults at 10 KB, 310-311 at 1 MiB, for each).
# Faults move with the machine's state (the same binary counted 52 and, twenty
# minutes later, 58-59), so their margin is over the highest count seen.
# kind  size  instructions  allocations  minor-faults
BUDGETS=(
  "hook    10240    219000   33  65"
  "hook    1048576  12460000 33  345"
  "source  10240    166000   33  65"
  "source  1048576  6510000  33  345"
  "json    10240    201000   33  65"
  "json    1048576  10200000 33  345"
  "cjk     10240    215000   33  65"
  "cjk     1048576  11780000 33  345"
)

# shellcheck source=bench/bench-lib.sh
source bench/bench-lib.sh
start_collector

delivered=0
over=0
check() {  # check WHAT PAYLOAD VALUE LIMIT
  local verdict=ok
  if (($3 > $4)); then
    verdict="OVER BUDGET"
    over=1
  fi
  printf '%-13s %-15s: %10s (budget %10s)  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

for line in "${BUDGETS[@]}"; do
  read -r kind size max_instructions max_allocations max_faults <<<"$line"
  payload=$(payload_file "$size" "$kind")

  profile=$WORK/callgrind.out
  valgrind --tool=callgrind --callgrind-out-file="$profile" --log-file="$WORK/valgrind.log" \
    "$BUILD/bench/hook-adapter-budget" "${ADAPTER_OPTIONS[@]}" <"$payload"
  delivered=$((delivered + 1))
  expect_delivered "$delivered"
  instructions=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$WORK/valgrind.log")
  allocations=$(awk -v names="malloc calloc realloc" -f scripts/budget-calls.awk "$profile")

  faults=()
  for _ in 1 2 3; do
    faults+=("$(/usr/bin/time -f %R "$BUILD/hook-adapter" "${ADAPTER_OPTIONS[@]}" <"$payload" 2>&1)")
    delivered=$((delivered + 1))
    expect_delivered "$delivered"
  done
  median_faults=$(printf '%s\n' "${faults[@]}" | sort -n | sed -n 2p)

  check instructions "$kind $size" "$instructions" "$max_instructions"
  check allocations "$kind $size" "$allocations" "$max_allocations"
  check minor-faults "$kind $size" "$median_faults" "$max_faults"
done

if ((over)); then
  echo "budget check failed" >&2
  exit 1
fi
echo "budget check passed ($delivered runs delivered and acknowledged)"
