#!/usr/bin/env bash
# The demo: builds hook-adapter, hook-collector and hook-adapter-setup (release
# preset), starts the collector on a fresh private directory, wires all four
# agents with `hook-adapter-setup install` into a temporary HOME, runs
# `doctor`, then sends the example payloads (examples/payloads/<agent>/
# NN-<event>.json) exactly as each agent would: the command line of each event
# is read from the installed configuration (claude-code's exec form, codex's
# and kimi-code's shell command lines), and opencode's events go through the
# installed plugin, loaded by node. Ends with a table of what the collector
# recorded (agent, native event, kind, identifiers) and the path of the raw
# record, and stops the collector with SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

# The demo builds for this machine only: no macOS cross toolchain.
bash scripts/setup.sh --without-cross

echo "== building hook-adapter, hook-collector and hook-adapter-setup (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target hook-adapter hook-collector hook-adapter-setup

bin=build/release
record=$bin/demo-envelopes.jsonl # kept after the demo: the raw record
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

home=$work/home
mkdir -m 700 "$home"
setup() { HOME=$home "$bin/hook-adapter-setup" "$@"; }

echo "== wiring the agents into a temporary HOME ($home)"
for agent in claude-code codex kimi-code opencode; do
  setup install --agent "$agent" --installation demo-installation --revision 1 --endpoint "$endpoint"
done

echo "== hook-adapter-setup doctor"
# Informative only: an agent of another version on this machine's PATH shows as FAIL.
setup doctor || true

# The argument vector (NUL-separated) that the installed configuration of
# AGENT starts for EVENT: the program and its "args" for claude-code, sh -c
# and the command line for codex and kimi-code.
command_of() {
  python3 - "$@" <<'PY'
import json, sys, tomllib
agent, config, event = sys.argv[1:4]
if agent == "kimi-code":
    with open(config, "rb") as f:
        hooks = [h for h in tomllib.load(f)["hooks"] if h["event"] == event]
    argv = ["sh", "-c", hooks[0]["command"]]
else:
    with open(config) as f:
        handler = json.load(f)["hooks"][event][0]["hooks"][0]
    argv = [handler["command"], *handler["args"]] if "args" in handler else ["sh", "-c", handler["command"]]
sys.stdout.write("\0".join(argv) + "\0")
PY
}

echo "== sending the example payloads as each agent would"
sent=0
sent_events=$work/sent.tsv # agent, native event: in the order each agent sent them
declare -A config=([claude-code]=$home/.claude/settings.json [codex]=$home/.codex/hooks.json
                   [kimi-code]=$home/.kimi-code/config.toml)
for agent in claude-code codex kimi-code; do
  events=()
  for payload in examples/payloads/"$agent"/*.json; do
    event=$(basename "$payload" .json)
    event=${event#*-} # NN-<event>.json
    mapfile -d '' -t argv < <(command_of "$agent" "${config[$agent]}" "$event")
    "${argv[@]}" <"$payload"
    printf '%s\t%s\n' "$agent" "$event" >>"$sent_events"
    events+=("$event")
    sent=$((sent + 1))
  done
  printf '  %-12s %s\n' "$agent" "${events[*]}"
done

# opencode: the installed plugin, loaded by node as opencode loads it, gets
# each bus event; it starts the adapters one after the other and does not
# wait for them, so the collector's record is awaited below.
opencode_payloads=(examples/payloads/opencode/*.json)
node --input-type=module -e '
  import fs from "node:fs";
  import { pathToFileURL } from "node:url";
  const [plugin, ...payloads] = process.argv.slice(1);
  const hooks = await (await import(pathToFileURL(plugin).href)).HookAdapterPlugin({});
  for (const payload of payloads) await hooks.event({ event: JSON.parse(fs.readFileSync(payload, "utf8")) });
' "$home/.config/opencode/plugins/hook-adapter-plugin.js" "${opencode_payloads[@]}"
events=()
for payload in "${opencode_payloads[@]}"; do
  event=$(basename "$payload" .json)
  events+=("${event#*-}")
  printf 'opencode\t%s\n' "${event#*-}" >>"$sent_events"
  sent=$((sent + 1))
done
printf '  %-12s %s\n' opencode "${events[*]}"
for _ in $(seq 500); do
  (($(wc -l <"$envelopes") >= sent)) && break
  sleep 0.01
done

# Each adapter ended after its acknowledgement, which the collector sends
# only once the envelope's line is written: the file is complete (opencode's
# adapters were awaited above).
echo "== what hook-collector recorded"
# The envelope names no native event: an agent's envelopes are paired, in
# order, with the events that agent sent (each adapter ends before the next
# event of its agent is sent).
python3 - "$sent_events" "$envelopes" <<'PY'
import collections, json, sys
sent = collections.defaultdict(list)
for line in open(sys.argv[1]):
    agent, event = line.rstrip("\n").split("\t")
    sent[agent].append(event)
rows = []
for line in open(sys.argv[2]):
    envelope = json.loads(line)
    event = envelope["event"]
    natives = sent[envelope["agent_id"]]
    native = natives.pop(0) if natives else "?"
    ids = " ".join(f"{name}={event['native_' + name + '_id']}"
                   for name in ("session", "turn", "request", "task") if "native_" + name + "_id" in event)
    rows.append((envelope["agent_id"], native, event["kind"], ids))
header = ("agent", "native event", "kind", "ids")
widths = [max(len(row[i]) for row in rows + [header]) for i in range(3)]
for row in [header] + rows:
    print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[3])
PY
received=$(wc -l <"$envelopes")
cp "$envelopes" "$record"
echo "== the raw record (one envelope per line, byte for byte as received): $record"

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
