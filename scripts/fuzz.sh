#!/usr/bin/env bash
# Runs the libFuzzer targets of the sanitize build.
#   scripts/fuzz.sh smoke             each target for 10 seconds (part of the tests)
#   scripts/fuzz.sh campaign SECONDS  each target for SECONDS with the dictionary,
#                                     then merges what it found into the checked-in
#                                     corpus, keeping only inputs that add coverage
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-smoke}
seconds=10
[[ $mode == campaign ]] && seconds=${2:?campaign needs a number of seconds}
build=build/sanitize
dictionary=fuzz/hook.dict

shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $build (cmake --preset sanitize && cmake --build --preset sanitize)" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  seeds=fuzz/corpus/$name
  mkdir -p "$seeds"
  work=$(mktemp -d)
  dict_args=()
  [[ -f $dictionary ]] && dict_args=(-dict="$dictionary")
  echo "-- $name: ${seconds}s"
  set +e
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "${dict_args[@]}" \
    -print_final_stats=1 "$work" "$seeds" >"$work.log" 2>&1
  status=$?
  set -e
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ +DONE|ERROR|SUMMARY' "$work.log" || true
  if ((status != 0)); then
    tail -n 60 "$work.log" >&2
    echo "fuzz target $name found a fault" >&2
    exit 1
  fi
  if [[ $mode == campaign ]]; then
    merged=$(mktemp -d)
    "$target" -merge=1 "$merged" "$seeds" "$work" >/dev/null 2>&1
    rm -rf "$seeds" && mv "$merged" "$seeds"
  fi
  rm -rf "$work" "$work.log"
done
