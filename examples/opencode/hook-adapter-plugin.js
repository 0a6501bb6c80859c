// opencode plugin that hands the agent's bus events to hook-adapter.
//
// Install: copy this file into ~/.config/opencode/plugins/ (user) or
// .opencode/plugins/ (project) and restart opencode. Set the four values
// below, or the environment variables named beside them in opencode's
// environment.
//
// For each of the eight bus event types the adapter serves, the plugin starts
// the adapter directly (no shell) with its six options, "--event" set to the
// event's type, writes {"type", "properties"} as JSON to its standard input
// and closes it. Fire and forget: nothing is awaited, every error is
// swallowed, and no child keeps opencode's process alive.

import { spawn } from "node:child_process";

const SETTINGS = {
  adapter: "/path/to/hook-adapter", // HOOK_ADAPTER_PATH
  installation: "INSTALLATION", // HOOK_ADAPTER_INSTALLATION
  revision: "REVISION", // HOOK_ADAPTER_REVISION
  endpoint: "ENDPOINT", // HOOK_ADAPTER_ENDPOINT (the collector's endpoint.json)
};

// opencode 1.19.5; no event tells a plugin the version, so it is pinned here
// and must change together with the agent.
const AGENT_VERSION = "1.19.5";

const SERVED_TYPES = new Set([
  "session.status",
  "session.idle",
  "session.error",
  "permission.asked",
  "permission.replied",
  "question.asked",
  "question.replied",
  "question.rejected",
]);

// Adapters are started one after the other: the next one only once the
// previous one's standard input is closed. The adapter reads its input to the
// end within its 250 ms, and that end comes only when opencode's event loop
// turns; starting a burst of events all at once would hold every adapter's
// input open until the last one had been started. Beyond MAX_WAITING waiting
// events, new ones are dropped rather than queued without bound.
const MAX_WAITING = 64;

function createForwarder(adapter, adapterArgs) {
  const waiting = [];
  let starting = false;

  function startNext() {
    const event = waiting.shift();
    if (event === undefined) {
      starting = false;
      return;
    }
    starting = true;
    let advanced = false;
    const advance = () => {
      if (!advanced) {
        advanced = true;
        startNext();
      }
    };
    try {
      // Only "type" and "properties": newer builds add more members (an
      // "id"), which the adapter does not read.
      const payload = JSON.stringify({ type: event.type, properties: event.properties });
      const child = spawn(adapter, [...adapterArgs, "--event", event.type], {
        stdio: ["pipe", "ignore", "ignore"],
        windowsHide: true,
      });
      child.on("error", advance); // adapter missing or not executable
      child.stdin.on("error", () => {}); // adapter ended before reading everything
      child.stdin.on("close", advance);
      child.stdin.end(payload);
      child.unref();
    } catch {
      advance();
    }
  }

  return (event) => {
    if (waiting.length >= MAX_WAITING) return;
    waiting.push(event);
    if (!starting) startNext();
  };
}

// The module's one export: opencode takes every exported function as a plugin.
export const HookAdapterPlugin = async () => {
  const env = process.env;
  const adapter = env.HOOK_ADAPTER_PATH || SETTINGS.adapter;
  const adapterArgs = [
    "--agent", "opencode",
    "--agent-version", AGENT_VERSION,
    "--installation", env.HOOK_ADAPTER_INSTALLATION || SETTINGS.installation,
    "--revision", env.HOOK_ADAPTER_REVISION || SETTINGS.revision,
    "--endpoint", env.HOOK_ADAPTER_ENDPOINT || SETTINGS.endpoint,
  ];
  const forward = createForwarder(adapter, adapterArgs);
  return {
    event: async ({ event } = {}) => {
      try {
        if (event && typeof event.type === "string" && SERVED_TYPES.has(event.type)) {
          forward(event);
        }
      } catch {
        // Never disturb the agent.
      }
    },
  };
};
