#!/usr/bin/env bash
# Deterministic cost budget of one hook event, part of scripts/test.sh.
#
#   scripts/budget.sh      (after a release build: build/release)
#
# For a 10 KB and a 1 MiB payload it runs the adapter against a live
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
# The figures of the lean parse plus about 10 %: 243,583-247,123 instructions,
# 30 allocations and 50-59 faults at 10 KB; 16,118,001-16,464,568, 30 and
# 304-312 at 1 MiB.
# Faults move with the machine's state (the same binary counted 52 and, twenty
# minutes later, 58-59), so their margin is over the highest count seen.
# size  instructions  allocations  minor-faults
BUDGETS=(
  "10240    268000   33  65"
  "1048576  17730000 33  345"
)

# shellcheck source=scripts/bench-lib.sh
source scripts/bench-lib.sh
start_collector

delivered=0
over=0
check() {  # check WHAT SIZE VALUE LIMIT
  local verdict=ok
  if (($3 > $4)); then
    verdict="OVER BUDGET"
    over=1
  fi
  printf '%-13s %8s bytes: %10s (budget %10s)  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

for line in "${BUDGETS[@]}"; do
  read -r size max_instructions max_allocations max_faults <<<"$line"
  payload=$(payload_file "$size")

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

  check instructions "$size" "$instructions" "$max_instructions"
  check allocations "$size" "$allocations" "$max_allocations"
  check minor-faults "$size" "$median_faults" "$max_faults"
done

if ((over)); then
  echo "budget check failed" >&2
  exit 1
fi
echo "budget check passed ($delivered runs delivered and acknowledged)"
