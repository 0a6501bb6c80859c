#!/usr/bin/env bash
# Draws the figures of one bench/bench-process.sh run: for each payload, the
# adapter's median time beside the floors it was timed against (the bare
# exchange, the static no-op, the read-only program), each floor labelled
# with the adapter's paired ratio to it (the median of the per-round
# ratios); and prints the same as a Markdown table.
#
#   bench/bench-process.sh 200 | tee run.txt
#   bench/plot-figures.sh run.txt [OUT.svg|OUT.png]  (default docs/performance-figures.svg)
#
# Only the first table of the run is drawn (against the collector that
# acknowledges at once, where what is left is the adapter's own work). Needs
# gnuplot (Debian gnuplot-nox).
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 1)); then
  echo "usage: bench/plot-figures.sh BENCH-PROCESS-OUTPUT [OUT.svg]" >&2
  exit 2
fi
input=$1
output=${2:-docs/performance-figures.svg}

# One line per comparison: payload, floor, floor's median ms, adapter's
# median ms, the adapter's paired wall-clock ratio to the floor.
rows=$(awk '
  function human(bytes) { bytes += 0; return bytes >= 1048576 ? bytes / 1048576 " MiB" : bytes / 1024 " KB" }
  /^==== against hook-collector --output FILE/ { exit }
  /^-- [0-9]+-byte payload/ {
    size = $2; sub(/-byte/, "", size)
    kind = "hook"
    if (match($0, /\([a-z]+\)/)) kind = substr($0, RSTART + 1, RLENGTH - 2)
    payload = kind " " human(size); floor = ""; next
  }
  $2 == "wall:" && $3 == "median" {
    if (floor == "") { floor = $1; floor_ms = $4; next }
    if ($1 == "adapter" && floor != "no_options")
      printf "%s\t%s\t%s\t%s\t%s\n", payload, floor, floor_ms, $4, $(index_of_ratio())
  }
  function index_of_ratio(   i) { for (i = 1; i <= NF; ++i) if ($i == "ratio") return i + 1 }
' "$input")
if [[ -z $rows ]]; then
  echo "no adapter comparisons found in $input" >&2
  exit 1
fi
stamp=$(sed -n 's/^== \(.*\), [0-9]* rounds per comparison$/\1/p' "$input" | head -n 1)

echo "| payload | floor | floor median (ms) | adapter median (ms) | adapter / floor, paired |"
echo "|---|---|---|---|---|"
while IFS=$'\t' read -r payload floor floor_ms adapter_ms ratio; do
  echo "| $payload | $floor | $floor_ms | $adapter_ms | $ratio |"
done <<<"$rows"

payloads=()
mapfile -t payloads < <(cut -f1 <<<"$rows" | awk '!seen[$0]++')
columns=3
lines=$(((${#payloads[@]} + columns - 1) / columns))
{
  if [[ $output == *.png ]]; then
    echo "set terminal pngcairo size 1200,$((330 * lines)) font 'sans,10' background '#ffffff'"
  else
    echo "set terminal svg size 1200,$((330 * lines)) dynamic font 'sans,11' background '#ffffff'"
  fi
  echo "set output '$output'"
  echo "set multiplot layout $lines,$columns title \"Adapter against its floors: median wall time (ms); labels: adapter / floor, paired\\n${stamp//\"/}\""
  echo "set style fill solid 0.8 border -1"
  echo "set yrange [0:*]; set grid ytics; unset key; set xtics nomirror; set offsets 0.6,0.6,graph 0.15,0"
  echo "set termoption noenhanced"
  for payload in "${payloads[@]}"; do
    echo "\$d << EOD"
    # The adapter first (its time from the first comparison), then each floor.
    awk -F'\t' -v p="$payload" '$1 == p && !shown { printf "adapter %s \"\" 0xc0504d\n", $4; shown = 1 }
      $1 == p { printf "%s %s \"adapter / this %.2f\" 0x4a7ab5\n", $2, $3, $5 }' <<<"$rows"
    echo "EOD"
    echo "set title '$payload'"
    echo "plot \$d using 0:2:(0.6):4:xtic(1) with boxes lc rgb variable, '' using 0:2:3 with labels offset 0,0.8 notitle"
  done
  echo "unset multiplot"
} | gnuplot
echo "drew $output"
