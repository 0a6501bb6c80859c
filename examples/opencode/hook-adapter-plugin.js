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
// swallowed, and the child does not keep opencode's process alive.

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

function forward(adapterArgs, adapter, event) {
  // Only "type" and "properties": newer builds add more members (an "id"),
  // which the adapter does not read.
  const payload = JSON.stringify({ type: event.type, properties: event.properties });
  const child = spawn(adapter, [...adapterArgs, "--event", event.type], {
    stdio: ["pipe", "ignore", "ignore"],
    windowsHide: true,
  });
  child.on("error", () => {}); // adapter missing or not executable
  child.stdin.on("error", () => {}); // adapter ended before reading everything
  child.stdin.end(payload);
  child.unref();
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
  return {
    event: async ({ event } = {}) => {
      try {
        if (event && typeof event.type === "string" && SERVED_TYPES.has(event.type)) {
          forward(adapterArgs, adapter, event);
        }
      } catch {
        // Never disturb the agent.
      }
    },
  };
};
