#!/usr/bin/env bash
# Runs the libFuzzer targets of the sanitize build.
#   scripts/fuzz.sh smoke [TARGET...]             each target for 10 seconds (part of the tests)
#   scripts/fuzz.sh campaign SECONDS [TARGET...]  each target for SECONDS with the dictionary,
#                                                 then adds to the checked-in corpus the inputs
#                                                 it found that add coverage
# TARGET is a name such as json or descriptor; without one, every target runs,
# one after the other. Each run prints its executions, coverage and corpus
# size. An input that makes a target fail is kept as
# build/sanitize/fuzz-findings/TARGET-crash-* (or -leak-, -timeout-, -oom-)
# and the script fails; replay it with build/sanitize/fuzz/TARGET_replay FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-smoke}
seconds=10
shift || true
if [[ $mode == campaign ]]; then
  seconds=${1:?campaign needs a number of seconds}
  shift
fi
build=build/sanitize
dictionary=fuzz/hook.dict
findings=$build/fuzz-findings

shopt -s nullglob
targets=()
if (($# > 0)); then
  for name in "$@"; do targets+=("$build/fuzz/${name}_fuzz"); done
else
  targets=("$build"/fuzz/*_fuzz)
fi
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $build (cmake --preset sanitize && cmake --build --preset sanitize)" >&2
  exit 1
fi
mkdir -p "$findings"
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  [[ -x $target ]] || { echo "no fuzz target $target" >&2; exit 1; }
  seeds=fuzz/corpus/$name
  mkdir -p "$seeds"
  work=$(mktemp -d)
  dict_args=()
  [[ -f $dictionary ]] && dict_args=(-dict="$dictionary")
  echo "-- $name: ${seconds}s"
  set +e
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "${dict_args[@]}" \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" "$seeds" >"$work.log" 2>&1
  status=$?
  set -e
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+[[:space:]]+DONE|ERROR|SUMMARY' "$work.log" || true
  if ((status != 0)); then
    tail -n 60 "$work.log" >&2
    echo "fuzz target $name found a fault; the input is in $findings" >&2
    exit 1
  fi
  if [[ $mode == campaign ]]; then
    # Adds to the corpus only the new inputs that reach coverage it lacks;
    # the named seeds stay as they are.
    "$target" -merge=1 "$seeds" "$work" >/dev/null 2>&1
    echo "corpus fuzz/corpus/$name: $(find "$seeds" -type f | wc -l) inputs, $(du -sk --apparent-size "$seeds" | cut -f1) KiB"
  fi
  rm -rf "$work" "$work.log"
done
