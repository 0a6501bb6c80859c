// The opencode plugin against a stand-in event source: this script plays
// opencode, loading the plugin and calling its event hook the way the agent
// does (not awaited), first with a fake adapter that records what it was
// given, then with the real hook-adapter and hook-collector when ctest names
// them (HOOK_ADAPTER_BIN, HOOK_COLLECTOR_BIN).

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const pluginUrl = pathToFileURL(path.join(root, "examples/opencode/hook-adapter-plugin.js")).href;

const SERVED = [
  "session.status", "session.idle", "session.error", "permission.asked",
  "permission.replied", "question.asked", "question.replied", "question.rejected",
];

// Under /tmp, not os.tmpdir(): a collector's socket path holds at most 103
// bytes, and macOS's per-user temporary directory (/var/folders/..., itself
// under /private) leaves too little of them.
function privateTempDir() {
  const dir = fs.mkdtempSync("/tmp/opencode-plugin-test-");
  fs.chmodSync(dir, 0o700);
  return dir;
}

// A stand-in adapter: writes its arguments (one per line) and its standard
// input to files in RECORD_DIR, named by its pid.
function fakeAdapter(dir, extra = "") {
  const script = path.join(dir, "fake-adapter.sh");
  fs.writeFileSync(script, `#!/bin/sh
${extra}
printf '%s\\n' "$@" > "$RECORD_DIR/$$.args.tmp"
cat > "$RECORD_DIR/$$.stdin"
mv "$RECORD_DIR/$$.args.tmp" "$RECORD_DIR/$$.args"
`, { mode: 0o755 });
  return script;
}

async function until(condition, what, limitMs = 10000) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function records(dir) {
  return fs.readdirSync(dir).filter((name) => name.endsWith(".args")).map((name) => {
    const pid = name.slice(0, -".args".length);
    return {
      args: fs.readFileSync(path.join(dir, name), "utf8").split("\n").slice(0, -1),
      stdin: fs.readFileSync(path.join(dir, `${pid}.stdin`), "utf8"),
    };
  });
}

async function loadPlugin(env) {
  Object.assign(process.env, env);
  const module = await import(`${pluginUrl}?load=${Math.random()}`);
  const exported = Object.values(module);
  assert.equal(exported.length, 1, "the module exports exactly one plugin function");
  assert.equal(typeof exported[0], "function");
  return exported[0]({ directory: process.cwd(), worktree: process.cwd() });
}

test("forwards the eight served bus events, and only those, with the six options", async () => {
  const dir = privateTempDir();
  const recordDir = path.join(dir, "records");
  fs.mkdirSync(recordDir);
  const hooks = await loadPlugin({
    HOOK_ADAPTER_PATH: fakeAdapter(dir),
    HOOK_ADAPTER_INSTALLATION: "inst-1",
    HOOK_ADAPTER_REVISION: "7",
    HOOK_ADAPTER_ENDPOINT: "/run/user/1000/collector/endpoint.json",
    RECORD_DIR: recordDir,
  });
  assert.equal(typeof hooks.event, "function");

  const sent = SERVED.map((type, i) => ({
    id: `evt_${i}`, // newer builds add an id; it is not forwarded
    type,
    properties: { sessionID: `ses_${i}`, status: { type: "busy" }, text: "caf\u00e9 \"quoted\"\n" },
  }));
  const unserved = [
    { type: "message.updated", properties: {} },
    { type: "session.created", properties: {} },
    { type: "Session.Idle", properties: {} },
    { type: 42, properties: {} },
    { properties: {} },
  ];
  // opencode does not await the hook; neither does this stand-in.
  for (const event of [...sent, ...unserved]) hooks.event({ event });
  hooks.event({});
  hooks.event();

  await until(() => records(recordDir).length >= SERVED.length, "the fake adapter's records");
  await new Promise((resolve) => setTimeout(resolve, 300)); // room for a stray extra run
  const got = records(recordDir).sort((a, b) => a.args.at(-1).localeCompare(b.args.at(-1)));
  assert.equal(got.length, SERVED.length);
  const expected = [...sent].sort((a, b) => a.type.localeCompare(b.type));
  got.forEach((record, i) => {
    const event = expected[i];
    assert.deepEqual(record.args, [
      "--agent", "opencode", "--agent-version", "1.19.5", "--installation", "inst-1",
      "--revision", "7", "--endpoint", "/run/user/1000/collector/endpoint.json", "--event", event.type,
    ]);
    assert.equal(record.stdin, JSON.stringify({ type: event.type, properties: event.properties }));
  });
  fs.rmSync(dir, { recursive: true, force: true });
});

test("hands the payload over in a file that is gone at once, or through a pipe when none can be made", async () => {
  const dir = privateTempDir();
  const recordDir = path.join(dir, "records");
  fs.mkdirSync(recordDir);
  const temporary = path.join(dir, "tmp");
  fs.mkdirSync(temporary);
  const savedTmpdir = process.env.TMPDIR;
  // Records whether standard input is a regular file or a pipe.
  const adapter = fakeAdapter(dir, `if [ -f /dev/stdin ]; then echo file; else echo pipe; fi > "$RECORD_DIR/$$.kind"`);
  const kinds = () => fs.readdirSync(recordDir).filter((name) => name.endsWith(".kind"))
    .map((name) => fs.readFileSync(path.join(recordDir, name), "utf8").trim());
  try {
    for (const [tmpdir, kind] of [[temporary, "file"], [path.join(dir, "missing"), "pipe"]]) {
      for (const name of fs.readdirSync(recordDir)) fs.rmSync(path.join(recordDir, name));
      const hooks = await loadPlugin({ HOOK_ADAPTER_PATH: adapter, RECORD_DIR: recordDir, TMPDIR: tmpdir });
      const event = { type: "session.idle", properties: { sessionID: "s1", blob: "x".repeat(100000) } };
      hooks.event({ event });
      hooks.event({ event });
      await until(() => records(recordDir).length >= 2, `the fake adapter's records (${kind})`);
      for (const record of records(recordDir)) {
        assert.equal(record.stdin, JSON.stringify({ type: event.type, properties: event.properties }));
      }
      assert.deepEqual(kinds(), [kind, kind]);
      assert.deepEqual(fs.readdirSync(temporary), [], "no payload file left behind");
    }
  } finally {
    if (savedTmpdir === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = savedTmpdir;
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("lets no failure escape: missing adapter, adapter that ends without reading", async () => {
  const dir = privateTempDir();
  const escaped = [];
  const onError = (error) => escaped.push(error);
  process.on("uncaughtException", onError);
  process.on("unhandledRejection", onError);
  try {
    const big = { type: "permission.asked", properties: { sessionID: "s", blob: "x".repeat(4 << 20) } };
    for (const adapter of [path.join(dir, "no-such-adapter"), "/bin/true", dir]) {
      const hooks = await loadPlugin({ HOOK_ADAPTER_PATH: adapter });
      const result = hooks.event({ event: big });
      assert.ok(result instanceof Promise);
      await result; // resolves, never rejects
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(escaped, []);
  } finally {
    process.off("uncaughtException", onError);
    process.off("unhandledRejection", onError);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("does not keep the agent's process alive for the adapter", async () => {
  const dir = privateTempDir();
  const pidFile = path.join(dir, "sleeper.pid");
  const sleeper = path.join(dir, "sleeper.sh");
  fs.writeFileSync(sleeper, `#!/bin/sh\necho $$ > "${pidFile}"\nexec sleep 30\n`, { mode: 0o755 });
  // A separate agent process that fires one event and then has nothing left to do.
  const agent = spawn(process.execPath, ["--input-type=module", "-e", `
    const { HookAdapterPlugin } = await import(${JSON.stringify(pluginUrl)});
    const hooks = await HookAdapterPlugin({});
    hooks.event({ event: { type: "session.idle", properties: { sessionID: "s1" } } });
  `], { env: { ...process.env, HOOK_ADAPTER_PATH: sleeper }, stdio: "ignore" });
  const exited = new Promise((resolve) => agent.on("exit", (code) => resolve(code)));
  try {
    await until(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, "utf8").endsWith("\n"), "the adapter's start");
    let timer;
    const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve("still running"), 10000); });
    const outcome = await Promise.race([exited, timeout]);
    clearTimeout(timer);
    assert.equal(outcome, 0, "the agent ended while the adapter still ran");
  } finally {
    agent.kill("SIGKILL");
    if (fs.existsSync(pidFile)) {
      try { process.kill(Number(fs.readFileSync(pidFile, "utf8")), "SIGKILL"); } catch {}
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A stand-in adapter that logs its start and its exit, one line each, to
// $RECORD_DIR/order.log, and in between sleeps as long as the event's
// properties.hold says (seconds). Overlapping adapters would interleave
// their lines.
function orderLoggingAdapter(dir) {
  const script = path.join(dir, "order-adapter.sh");
  fs.writeFileSync(script, `#!/bin/sh
payload=$(cat)
id=$(printf '%s' "$payload" | sed -n 's/.*"sessionID":"\\([^"]*\\)".*/\\1/p')
hold=$(printf '%s' "$payload" | sed -n 's/.*"hold":"\\([0-9.]*\\)".*/\\1/p')
echo "start $id" >> "$RECORD_DIR/order.log"
sleep "\${hold:-0}"
echo "exit $id" >> "$RECORD_DIR/order.log"
`, { mode: 0o755 });
  return script;
}

function orderLog(recordDir) {
  const file = path.join(recordDir, "order.log");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").slice(0, -1) : [];
}

// start ID / exit ID for each id in turn: each adapter exits before the next starts.
function oneAfterTheOther(ids) {
  return ids.flatMap((id) => [`start ${id}`, `exit ${id}`]);
}

test("starts each adapter only once the previous one has exited, in the order of the events", async () => {
  const dir = privateTempDir();
  const recordDir = path.join(dir, "records");
  fs.mkdirSync(recordDir);
  try {
    const hooks = await loadPlugin({ HOOK_ADAPTER_PATH: orderLoggingAdapter(dir), RECORD_DIR: recordDir });
    // Earlier adapters take longer, so that any overlap would let a later one
    // finish (and be recorded) first.
    const holds = ["0.3", "0.2", "0.1", "0", "0"];
    const ids = holds.map((_, i) => `s${i}`);
    holds.forEach((hold, i) => {
      hooks.event({ event: { type: "session.status", properties: { sessionID: ids[i], hold } } });
    });
    await until(() => orderLog(recordDir).length >= 2 * ids.length, "every adapter's exit");
    await new Promise((resolve) => setTimeout(resolve, 200)); // room for a stray extra run
    assert.deepEqual(orderLog(recordDir), oneAfterTheOther(ids));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("keeps at most 64 events waiting behind the running adapter and drops the rest", async () => {
  const dir = privateTempDir();
  const recordDir = path.join(dir, "records");
  fs.mkdirSync(recordDir);
  try {
    const hooks = await loadPlugin({ HOOK_ADAPTER_PATH: orderLoggingAdapter(dir), RECORD_DIR: recordDir });
    const ids = Array.from({ length: 70 }, (_, i) => `s${i}`);
    // The first one is running (and holds) while the other 69 arrive.
    ids.forEach((id, i) => {
      hooks.event({ event: { type: "session.idle", properties: { sessionID: id, hold: i === 0 ? "0.2" : "0" } } });
    });
    await until(() => orderLog(recordDir).length >= 2 * 65, "65 adapters' exits", 30000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(orderLog(recordDir), oneAfterTheOther(ids.slice(0, 65)));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Plays "opencode run": a separate agent process fires the events of a
// session going idle and calls process.exit() at once, the way opencode does.
function exitingAgent(adapter, recordDir, events) {
  const agent = spawn(process.execPath, ["--input-type=module", "-e", `
    const { HookAdapterPlugin } = await import(${JSON.stringify(pluginUrl)});
    const hooks = await HookAdapterPlugin({});
    for (const event of ${JSON.stringify(events)}) hooks.event({ event });
    process.stdout.write(String(Date.now()));
    process.exit(0);
  `], { env: { ...process.env, HOOK_ADAPTER_PATH: adapter, RECORD_DIR: recordDir }, stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  agent.stdout.on("data", (chunk) => { out += chunk; });
  return new Promise((resolve) => agent.on("exit", (code, signal) => {
    resolve({ code, signal, exitMs: Date.now() - Number(out) });
  }));
}

test("delivers the events still waiting when the agent exits, in order, from its exit handler", async () => {
  const dir = privateTempDir();
  const recordDir = path.join(dir, "records");
  fs.mkdirSync(recordDir);
  try {
    const ids = ["busy", "status-idle", "idle"];
    // The first one still runs when the agent exits: started without a wait,
    // the next would overlap it.
    const holds = ["0.15", "0.05", "0.05"];
    const events = ids.map((id, i) => ({ type: "session.status", properties: { sessionID: id, hold: holds[i] } }));
    const ended = await exitingAgent(orderLoggingAdapter(dir), recordDir, events);
    assert.equal(ended.code, 0);
    // The exit waits for the running adapter's 300 ms, then runs the two
    // waiting ones; well under the 1 s exit limit.
    assert.ok(ended.exitMs < 3000, `exit took ${ended.exitMs} ms`);
    await until(() => orderLog(recordDir).length >= 2 * ids.length, "every adapter's exit");
    assert.deepEqual(orderLog(recordDir), oneAfterTheOther(ids));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("never holds the agent's exit longer than its limit, even for an adapter that hangs", async () => {
  const dir = privateTempDir();
  const recordDir = path.join(dir, "records");
  fs.mkdirSync(recordDir);
  const pids = path.join(recordDir, "pids");
  const hanging = path.join(dir, "hanging.sh");
  // Like the adapter, it ignores the termination signals.
  fs.writeFileSync(hanging, `#!/bin/sh\ntrap '' TERM INT HUP QUIT\necho $$ >> "${pids}"\nexec sleep 30\n`,
    { mode: 0o755 });
  const started = () => (fs.existsSync(pids) ? fs.readFileSync(pids, "utf8").split("\n").slice(0, -1) : []);
  try {
    const events = ["a", "b", "c"].map((id) => ({ type: "session.idle", properties: { sessionID: id } }));
    const ended = await exitingAgent(hanging, recordDir, events);
    assert.equal(ended.code, 0);
    // 1 s exit limit, plus the time node takes to end.
    assert.ok(ended.exitMs < 3000, `exit took ${ended.exitMs} ms`);
    // The first ran from the event loop; the second was killed at the limit,
    // so the third never started.
    assert.equal(started().length, 2);
  } finally {
    for (const pid of started()) {
      try { process.kill(Number(pid), "SIGKILL"); } catch {}
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

const adapterBin = process.env.HOOK_ADAPTER_BIN;
const collectorBin = process.env.HOOK_COLLECTOR_BIN;

test("delivers the example events through the real adapter to hook-collector",
  { skip: !(adapterBin && collectorBin) && "HOOK_ADAPTER_BIN and HOOK_COLLECTOR_BIN not set" }, async () => {
  const dir = privateTempDir();
  const collectorDir = path.join(dir, "collector");
  const output = path.join(dir, "envelopes.jsonl");
  const collector = spawn(collectorBin, ["--dir", collectorDir, "--output", output], { stdio: "ignore" });
  const stopped = new Promise((resolve) => collector.on("exit", (code, signal) => resolve({ code, signal })));
  try {
    const endpoint = path.join(collectorDir, "endpoint.json");
    await until(() => fs.existsSync(endpoint), "the collector's endpoint descriptor");
    const hooks = await loadPlugin({
      HOOK_ADAPTER_PATH: adapterBin,
      HOOK_ADAPTER_INSTALLATION: "demo-installation",
      HOOK_ADAPTER_REVISION: "3",
      HOOK_ADAPTER_ENDPOINT: endpoint,
    });
    const examples = path.join(root, "examples/payloads/opencode");
    const events = fs.readdirSync(examples).sort().map((name) =>
      JSON.parse(fs.readFileSync(path.join(examples, name), "utf8")));
    for (const event of events) hooks.event({ event: { id: "evt", ...event } });

    const lines = () => (fs.existsSync(output) ? fs.readFileSync(output, "utf8").split("\n").slice(0, -1) : []);
    await until(() => lines().length >= events.length, "every envelope");
    const kinds = lines().map((line) => JSON.parse(line)).map((envelope) => {
      assert.equal(envelope.agent_id, "opencode");
      assert.equal(envelope.agent_version, "1.19.5");
      assert.equal(envelope.installation_id, "demo-installation");
      assert.equal(envelope.consent_revision, 3);
      assert.equal(envelope.event.agent, "open-code");
      return envelope.event.kind;
    });
    // Recorded in the order the events were emitted.
    assert.deepEqual(kinds, [
      "activity_running", "permission_requested", "permission_resolved", "input_requested",
      "input_resolved", "activity_retrying", "turn_failed", "activity_idle",
    ]);
  } finally {
    collector.kill("SIGTERM");
    assert.deepEqual(await stopped, { code: 0, signal: null });
    assert.equal(fs.existsSync(path.join(collectorDir, "endpoint.json")), false, "descriptor removed");
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
