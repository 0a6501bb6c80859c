#!/usr/bin/env bash
# The demo: builds hook-adapter and hook-collector (release preset), starts
# the collector on a fresh private directory, sends the example payloads of
# all four agents (examples/payloads/<agent>/NN-<event>.json) through the
# adapter exactly as an agent's hook would, prints every envelope the
# collector received, one per line, and stops the collector with SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== building hook-adapter and hook-collector (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target hook-adapter hook-collector

bin=build/release
work=$(mktemp -d)
chmod 700 "$work"
collector_dir=$work/collector # made by the collector itself, mode 0700
endpoint=$collector_dir/endpoint.json
envelopes=$work/envelopes.jsonl
collector=

cleanup() {
  if [[ -n $collector ]] && kill -0 "$collector" 2>/dev/null; then
    kill -TERM "$collector" 2>/dev/null || true
    wait "$collector" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting hook-collector on $collector_dir"
"$bin/hook-collector" --dir "$collector_dir" --output "$envelopes" 2>"$work/collector.log" &
collector=$!
for _ in $(seq 500); do
  [[ -f $endpoint ]] && break
  if ! kill -0 "$collector" 2>/dev/null; then
    cat "$work/collector.log" >&2
    echo "hook-collector did not start" >&2
    exit 1
  fi
  sleep 0.01
done
[[ -f $endpoint ]] || { echo "hook-collector published no endpoint descriptor" >&2; exit 1; }
cat "$work/collector.log"

pinned_version() {
  case $1 in
    claude-code) echo 2.1.318 ;;
    codex) echo 0.166.0 ;;
    kimi-code) echo 2.4.1 ;;
    opencode) echo 1.19.5 ;;
  esac
}

echo "== sending the example payloads through hook-adapter"
sent=0
for agent in claude-code codex kimi-code opencode; do
  events=()
  for payload in examples/payloads/"$agent"/*.json; do
    event=$(basename "$payload" .json)
    event=${event#*-} # NN-<event>.json
    "$bin/hook-adapter" --agent "$agent" --agent-version "$(pinned_version "$agent")" \
      --installation demo-installation --revision 1 --endpoint "$endpoint" --event "$event" <"$payload"
    events+=("$event")
    sent=$((sent + 1))
  done
  printf '  %-12s %s\n' "$agent" "${events[*]}"
done

# Each adapter ended after its acknowledgement, which the collector sends
# only once the envelope's line is written: the file is complete.
echo "== the envelopes hook-collector received (one per line, exactly as sent)"
cat "$envelopes"
received=$(wc -l <"$envelopes")

echo "== stopping hook-collector (SIGTERM)"
kill -TERM "$collector"
status=0
wait "$collector" || status=$?
collector=
tail -n 1 "$work/collector.log"
[[ -e $endpoint ]] && { echo "the endpoint descriptor was not removed" >&2; exit 1; }

echo "== $received of $sent events delivered; collector exit status $status"
if ((received != sent || status != 0)); then
  echo "some events were not delivered: run hook-adapter-check with the same options and payload to see why" >&2
  exit 1
fi
