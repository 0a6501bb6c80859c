# Shared by scripts/bench-process.sh and scripts/budget.sh (sourced, not run):
# a live hook-collector in a private scratch directory, the deterministic
# benchmark payloads, and the adapter's command line against that collector.
# Expects BUILD to name the release build directory.

WORK=$(mktemp -d /tmp/hook-bench.XXXXXX)  # mode 0700
COLLECTOR_PID=
ENDPOINT=$WORK/collector/endpoint.json
DELIVERED=$WORK/delivered.jsonl

stop_collector() {
  if [[ -n $COLLECTOR_PID ]]; then
    kill -TERM "$COLLECTOR_PID" 2>/dev/null || true
    wait "$COLLECTOR_PID" 2>/dev/null || true
    COLLECTOR_PID=
  fi
  rm -rf "$WORK"
}
trap stop_collector EXIT

start_collector() {
  rm -f "$DELIVERED"  # created afresh by the collector, mode 0600 (it refuses a file others may read)
  "$BUILD/hook-collector" --dir "$WORK/collector" --output "$DELIVERED" 2>"$WORK/collector.log" &
  COLLECTOR_PID=$!
  for _ in $(seq 200); do
    [[ -S $WORK/collector/collector.sock && -s $ENDPOINT ]] && return 0
    sleep 0.05
  done
  echo "the collector did not start:" >&2
  cat "$WORK/collector.log" >&2
  return 1
}

# payload_file SIZE: path of the benchmark payload of SIZE bytes (made once).
payload_file() {
  local path=$WORK/payload-$1.json
  [[ -s $path ]] || "$BUILD/bench/write_payload" "$1" >"$path"
  echo "$path"
}

# The adapter's six options for a claude-code tool event against the collector.
ADAPTER_OPTIONS=(--agent claude-code --agent-version 2.1.318 --installation inst-1 --revision 3
                 --endpoint "$ENDPOINT" --event PostToolUse)

delivered_count() { wc -l <"$DELIVERED"; }

# expect_delivered N: waits (up to a second) until the collector has recorded
# N envelopes in all; fails if it has not, or has more.
expect_delivered() {
  local count
  for _ in $(seq 100); do
    count=$(delivered_count)
    ((count >= $1)) && break
    sleep 0.01
  done
  if ((count != $1)); then
    echo "delivery check failed: the collector recorded $count envelopes, expected $1" >&2
    return 1
  fi
}
