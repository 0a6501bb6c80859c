# Shared by bench/bench-process.sh and scripts/budget.sh (sourced, not run):
# a live hook-collector in a private scratch directory, the deterministic
# benchmark payloads, and the adapter's command line against that collector.
# Expects BUILD to name the release build directory.

WORK=$(mktemp -d /tmp/hook-bench.XXXXXX)  # mode 0700
COLLECTOR_PID=
ENDPOINT=$WORK/collector/endpoint.json
DELIVERED=$WORK/delivered.jsonl
COLLECTOR_LOG=$WORK/collector.log

# stop_collector: SIGTERM, then waits for it; its stop summary is then the
# last line of $COLLECTOR_LOG.
stop_collector() {
  if [[ -n $COLLECTOR_PID ]]; then
    kill -TERM "$COLLECTOR_PID" 2>/dev/null || true
    wait "$COLLECTOR_PID" 2>/dev/null || true
    COLLECTOR_PID=
  fi
}

remove_bench_work() {
  stop_collector
  rm -rf "$WORK"
}
trap remove_bench_work EXIT

# start_collector: a collector on $WORK/collector, publishing $ENDPOINT, that
# appends every envelope to $DELIVERED before it acknowledges it.
start_collector() {
  rm -f "$DELIVERED"  # created afresh by the collector, mode 0600 (it refuses a file others may read)
  start_collector_with_output "$DELIVERED"
}

# start_unchecked_collector: the same, but with --output /dev/null: every frame
# is acknowledged at once, unchecked and unrecorded; only its stop summary
# counts them (expect_acknowledged_unchecked).
start_unchecked_collector() { start_collector_with_output /dev/null; }

start_collector_with_output() {
  "$BUILD/hook-collector" --dir "$WORK/collector" --output "$1" 2>"$COLLECTOR_LOG" &
  COLLECTOR_PID=$!
  for _ in $(seq 200); do
    [[ -S $WORK/collector/collector.sock && -s $ENDPOINT ]] && return 0
    sleep 0.05
  done
  echo "the collector did not start:" >&2
  cat "$COLLECTOR_LOG" >&2
  return 1
}

# payload_file SIZE [KIND]: path of the benchmark payload of SIZE bytes (made
# once); KIND is hook (the default), source, json or cjk (bench/payloads.h).
payload_file() {
  local kind=${2:-hook}
  local path=$WORK/payload-$kind-$1.json
  [[ -s $path ]] || "$BUILD/bench/write_payload" "$1" "$kind" >"$path"
  echo "$path"
}

# The adapter's six options for a claude-code tool event against the collector.
ADAPTER_OPTIONS=(--agent claude-code --agent-version 2.1.318 --installation inst-1 --revision 3
                 --endpoint "$ENDPOINT" --event PostToolUse)

# single_run LABEL SIZE[:KIND] COMMAND...: peak resident memory and minor
# faults of one run of COMMAND on the payload of SIZE bytes (of KIND).
single_run() {
  local label=$1 size=${2%%:*} kind=hook
  [[ $2 == *:* ]] && kind=${2#*:}
  shift 2
  /usr/bin/time -o "$WORK/time.txt" -f "$label, $kind $size bytes: %M KiB peak resident, %R minor faults" \
    "$@" <"$(payload_file "$size" "$kind")"
  cat "$WORK/time.txt"
}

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

# expect_acknowledged_unchecked N: stops the collector of
# start_unchecked_collector and fails unless its stop summary counts exactly N acknowledged
# frames. Every run has ended by then, and a frame is counted when its
# acknowledgement went out, so nothing is still on its way.
expect_acknowledged_unchecked() {
  stop_collector
  local count
  count=$(sed -n 's/^hook-collector: stopped; \([0-9]*\) frames acknowledged unchecked.*/\1/p' "$COLLECTOR_LOG")
  if [[ $count != "$1" ]]; then
    echo "delivery check failed: the collector acknowledged ${count:-no count of} frames, expected $1:" >&2
    cat "$COLLECTOR_LOG" >&2
    return 1
  fi
}
