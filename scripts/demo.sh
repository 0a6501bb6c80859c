#!/usr/bin/env bash
# The demo: builds hook-adapter, hook-collector and hook-adapter-setup (release
# preset), starts the collector on a fresh private directory, wires all four
# agents with `hook-adapter-setup install` into a temporary HOME, runs
# `doctor`, then sends the example payloads (examples/payloads/<agent>/
# NN-<event>.json) exactly as each agent would: the command line of each event
# is read from the installed configuration (claude-code's exec form, codex's
# and kimi-code's shell command lines), and opencode's events go through the
# installed plugin, loaded by node. Prints every envelope the collector
# received, one per line, and stops the collector with SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== building hook-adapter, hook-collector and hook-adapter-setup (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target hook-adapter hook-collector hook-adapter-setup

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
declare -A config=([claude-code]=$home/.claude/settings.json [codex]=$home/.codex/hooks.json
                   [kimi-code]=$home/.kimi-code/config.toml)
for agent in claude-code codex kimi-code; do
  events=()
  for payload in examples/payloads/"$agent"/*.json; do
    event=$(basename "$payload" .json)
    event=${event#*-} # NN-<event>.json
    mapfile -d '' -t argv < <(command_of "$agent" "${config[$agent]}" "$event")
    "${argv[@]}" <"$payload"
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
