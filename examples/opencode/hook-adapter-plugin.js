// opencode plugin that hands the agent's bus events to hook-adapter.
//
// Install: copy this file into ~/.config/opencode/plugins/ (user) or
// .opencode/plugins/ (project) and restart opencode. Set the four values
// below, or the environment variables named beside them in opencode's
// environment.
//
// For each of the eight bus event types the adapter serves, the plugin starts
// the adapter directly (no shell) with its six options, "--event" set to the
// event's type, and {"type", "properties"} as JSON on its standard input.
// Nothing is awaited, every error is swallowed, and no child keeps opencode's
// process alive.

import { spawn, spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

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

// One adapter at a time, in the order opencode emitted the events: the next
// one starts only once the previous one has exited, so the collector records
// them in that order (adapters that overlap reach it in whatever order they
// happen to finish). The adapter ends within 250 ms, normally within a few.
// Beyond MAX_WAITING waiting events, new ones are dropped rather than queued
// without bound.
const MAX_WAITING = 64;

// An adapter still running after this long is not the real one (its watchdog
// ends it within 250 ms): it no longer holds up the events behind it.
const STUCK_MS = 1000;

// When opencode exits ("opencode run" calls process.exit right after the
// session goes idle), the events still waiting are delivered from the exit
// handler, where only synchronous work runs: first a wait until the adapter
// still running has surely ended (its 250 ms and a margin after its start),
// then each waiting adapter in turn, synchronously. All of it within
// EXIT_LIMIT_MS; what does not fit is dropped, and an adapter still running
// at that limit is killed, so exit is never held up for longer.
const ADAPTER_LIMIT_MS = 300;
const EXIT_LIMIT_MS = 1000;

function sleepSync(ms) {
  if (ms > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// The adapter reads its payload from a temporary file that is unlinked
// before the adapter starts, not from a pipe: a pipe is filled and closed by
// the event loop (Bun writes to a child's pipe only when its loop next
// turns), so an adapter started just before opencode exits would see its
// payload late or never, while the file is whole, and ends, as soon as it is
// written. The descriptor, or null when no such file can be made (the pipe is
// then used after all).
function payloadFile(payload) {
  const file = path.join(os.tmpdir(), `hook-adapter-payload-${randomUUID()}`);
  let fd = null;
  try {
    fd = fs.openSync(file, "wx+", 0o600); // exclusive: never through a planted link
    fs.unlinkSync(file);
    // Positioned: the shared file offset stays at 0 for the adapter.
    if (fs.writeSync(fd, payload, 0) !== Buffer.byteLength(payload)) throw new Error("short write");
    return fd;
  } catch {
    if (fd !== null) {
      try { fs.unlinkSync(file); } catch {}
      try { fs.closeSync(fd); } catch {}
    }
    return null;
  }
}

function createForwarder(adapter, adapterArgs) {
  const waiting = [];
  let runningSince = null; // when the running adapter was started; null: none runs

  const commandFor = (event) => [...adapterArgs, "--event", event.type];
  // Only "type" and "properties": newer builds add more members (an "id"),
  // which the adapter does not read.
  const payloadOf = (event) => JSON.stringify({ type: event.type, properties: event.properties });

  function runAtExit(event, limit) {
    const payload = payloadOf(event);
    const fd = payloadFile(payload);
    try {
      spawnSync(adapter, commandFor(event), {
        stdio: [fd ?? "pipe", "ignore", "ignore"],
        input: fd === null ? payload : undefined,
        timeout: Math.max(1, limit - Date.now()),
        killSignal: "SIGKILL", // the adapter ignores the termination signals
        windowsHide: true,
      });
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  }

  function deliverAtExit() {
    if (waiting.length === 0) return; // the adapter still running needs nothing from us
    const limit = Date.now() + EXIT_LIMIT_MS;
    try {
      if (runningSince !== null) sleepSync(Math.min(runningSince + ADAPTER_LIMIT_MS, limit) - Date.now());
      while (waiting.length > 0 && Date.now() < limit) runAtExit(waiting.shift(), limit);
    } catch {
      // Never disturb the agent, not even on its way out.
    }
    waiting.length = 0;
  }

  function start(event, advance) {
    const payload = payloadOf(event);
    const fd = payloadFile(payload);
    try {
      const child = spawn(adapter, commandFor(event), {
        stdio: [fd ?? "pipe", "ignore", "ignore"],
        windowsHide: true,
      });
      child.on("error", advance); // adapter missing or not executable
      child.on("exit", advance);
      if (fd === null) {
        child.stdin.on("error", () => {}); // adapter ended before reading everything
        child.stdin.end(payload);
      }
      child.unref();
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  }

  function startNext() {
    const event = waiting.shift();
    if (event === undefined) {
      runningSince = null;
      process.off("exit", deliverAtExit);
      return;
    }
    runningSince = Date.now();
    let advanced = false;
    const stuck = setTimeout(() => advance(), STUCK_MS);
    stuck.unref();
    function advance() {
      if (advanced) return;
      advanced = true;
      clearTimeout(stuck);
      startNext();
    }
    try {
      start(event, advance);
    } catch {
      advance();
    }
  }

  return (event) => {
    if (waiting.length >= MAX_WAITING) return;
    waiting.push(event);
    if (runningSince === null) {
      process.on("exit", deliverAtExit);
      startNext();
    }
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
