#!/usr/bin/env bash
# Start-up cost of position-independent static linking for the adapter.
#
#   bench/static-pie-cost.sh [ROUNDS]     (default 400 rounds)
#
# Builds the adapter twice with the release flags, linked -static
# (build/release) and -static-pie (build/release-pie), and times both with the
# static no-op C program in alternating rounds (bench/spawn_rounds.cc). The
# adapter runs with no arguments: it refuses the command line at once, so the
# run is start-up and exit, where the self-relocation of a static-pie
# program is paid. The adapter is linked -static-pie only when the extra cost
# is below a tenth of the no-op process's own cost; this prints both figures
# and that verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${1:-400}
cmake --preset release >/dev/null
cmake --build --preset release --target hook-adapter noop spawn_rounds >/dev/null
cmake --preset release -B build/release-pie -DHOOK_STATIC_PIE=ON >/dev/null
cmake --build build/release-pie --target hook-adapter >/dev/null

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(build/release/bench/spawn_rounds --rounds "$ROUNDS" \
  -- noop build/release/bench/noop \
  -- static build/release/hook-adapter \
  -- pie build/release-pie/hook-adapter \
  --pair pie/static)
echo "$out"
# Extra cost of -static-pie as a share of the no-op process, from the medians
# of the per-round ratios to the no-op (each round times all three).
# The first "ratio" on a line is that of the wall-clock time.
wall_ratio() { awk -v label="$1" '$1 == label { for (i = 2; i < NF; ++i) if ($i == "ratio") { print $(i + 1); exit } }' <<<"$out"; }
awk -v s="$(wall_ratio static)" -v p="$(wall_ratio pie)" 'BEGIN {
  share = p - s
  printf "static-pie costs %.2f of a no-op process more than static: %s\n", share,
         (share < 0.1 ? "under a tenth, -static-pie is worth it" : "not under a tenth, keep -static")
}'
