"""opencode against the stand-in's Chat Completions route, through a custom provider of
`@ai-sdk/openai-compatible` (bundled inside the opencode binary: nothing is fetched for it).

opencode has no command hooks: `hook-adapter-setup install` writes our plugin into
$XDG_CONFIG_HOME/opencode/plugins/, and the counting plugin sits beside it. The counting plugin
records each served event's type and `id` synchronously in its `event` callback, so its log is
opencode's own order, the order the collector's record must show.

`opencode run` serves the scenarios that end by themselves. Questions exist only with
OPENCODE_ENABLE_QUESTION_TOOL=1, and answering one needs a client, so the question and interrupt
scenarios run `opencode serve` and drive it over its HTTP API (loopback)."""

import json
import os
import signal
import socket
import time
import urllib.error
import urllib.request

from agentkit import Scenario, ScenarioError

NAME = "opencode"
PACKAGE = "opencode-ai"
VERSION = "1.19.5"
HOOK_PIN = VERSION
WIRE = "chat"

MODEL = "standin-chat"  # standin_chat.MODEL

# The eight bus event types our plugin forwards; session.status's kind depends on its status.
KINDS = {
    "session.status": None,
    "session.idle": "activity_idle",
    "session.error": "turn_failed",
    "permission.asked": "permission_requested",
    "permission.replied": "permission_resolved",
    "question.asked": "input_requested",
    "question.replied": "input_resolved",
    "question.rejected": "input_resolved",
}
STATUS_KINDS = {"busy": "activity_running", "idle": "activity_idle", "retry": "activity_retrying"}

# Which member of the event's `properties` feeds which id: the first present, non-null one.
ID_MEMBERS = {
    "session": ["sessionID", "session_id"],
    "turn": ["turn_id", "prompt_id"],
    "request": ["requestID", "id"],
    "task": ["task_id", "agent_id"],
}

SCENARIOS = [
    Scenario("shell", "shell", 90),
    Scenario("permission", "permission", 90, note="bash set to ask; `opencode run` rejects the request"),
    Scenario("subagent", "subagent", 120, note="the task tool: the child session's events carry its own id"),
    Scenario("api_error", "api_error_client", 90, note="HTTP 400, which opencode does not retry"),
    Scenario("question", "question", 120, interactive=True,
             note="opencode serve with the question tool: one question answered, one rejected"),
    Scenario("interrupt", "slow", 120, interactive=True, note="opencode serve: the slow answer is aborted"),
]
SETTLE = 1.0  # our plugin's adapters are fire and forget; each ends within 250 ms

COUNTING_PLUGIN = """\
// The real-agent suite's counting plugin: for every served event, the first act of the
// callback is a synchronous "fired" line, so the log holds the events in opencode's order.
import { appendFileSync, writeFileSync } from "node:fs";

const DIR = %(dir)s;
const SERVED = new Set(%(types)s);
let count = 0;

export const HookAdapterSuiteCounter = async () => ({
  event: async ({ event } = {}) => {
    try {
      if (!event || !SERVED.has(event.type)) return;
      count += 1;
      const id = typeof event.id === "string" ? event.id.replace(/[^A-Za-z0-9_]/g, "") : "";
      const token = `${process.pid}.${count}.${id || "noid"}`;
      appendFileSync(`${DIR}/fired.log`, `fired ${token} ${event.type}\\n`);
      const data = JSON.stringify(event);
      writeFileSync(`${DIR}/payload-${token}.json`, data);
      appendFileSync(`${DIR}/fired.log`, `read ${token} ${event.type} ${Buffer.byteLength(data)}\\n`);
    } catch {
      // never disturb the agent
    }
  },
});
"""


def executable(install_dir):
    return install_dir / "node_modules" / ".bin" / "opencode"


def _provider_id(scenario_name):
    return "standin_" + scenario_name


def configure(ctx):
    config_dir = ctx.home / ".config" / "opencode"
    config_dir.mkdir(parents=True, exist_ok=True)
    # One provider per scenario, each with the scenario's own stand-in URL; a run picks it with -m.
    providers = {
        _provider_id(s.name): {
            "npm": "@ai-sdk/openai-compatible",
            "name": f"stand-in ({s.name})",
            "options": {"baseURL": ctx.scenario_url(s.name) + "/v1", "apiKey": "standin-dummy"},
            "models": {MODEL: {"name": "stand-in", "tool_call": True}},
        } for s in SCENARIOS
    }
    config = {
        "$schema": "https://opencode.ai/config.json",
        "provider": providers,
        "model": f"{_provider_id('shell')}/{MODEL}",
        "small_model": f"{_provider_id('shell')}/{MODEL}",
        "autoupdate": False,
        "share": "disabled",
    }
    (config_dir / "opencode.json").write_text(json.dumps(config, indent=2) + "\n")
    # At start opencode installs @opencode-ai/plugin into each config directory with npm, in the
    # background. Offline, that fails at once instead of reaching the registry from a test.
    (ctx.home / ".npmrc").write_text("offline=true\n")
    ctx.env.update({
        "OPENCODE_DISABLE_MODELS_FETCH": "1",
        "OPENCODE_DISABLE_AUTOUPDATE": "1",
        "OPENCODE_DISABLE_LSP_DOWNLOAD": "1",
        "OPENCODE_DISABLE_DEFAULT_PLUGINS": "1",
        "OPENCODE_DISABLE_CLAUDE_CODE": "1",  # no ~/.claude prompts or skills read into the stand-in's requests
        "OPENCODE_ENABLE_QUESTION_TOOL": "1",
    })


def add_counting_hooks(ctx, events):
    types = [event for event in events if event in KINDS] or list(KINDS)
    plugins = ctx.home / ".config" / "opencode" / "plugins"
    plugins.mkdir(parents=True, exist_ok=True)
    (plugins / "hook-adapter-suite-counter.js").write_text(
        COUNTING_PLUGIN % {"dir": json.dumps(str(ctx.fired_dir)), "types": json.dumps(types)})


def kind_of(event, payload):
    if event == "session.status":
        properties = payload.get("properties") if isinstance(payload, dict) else None
        status = properties.get("status") if isinstance(properties, dict) else None
        return STATUS_KINDS.get(status.get("type")) if isinstance(status, dict) else None
    return KINDS.get(event)


def ids_of(event, payload):
    properties = payload.get("properties") if isinstance(payload, dict) else None
    ids = {}
    if not isinstance(properties, dict):
        return ids
    for field, members in ID_MEMBERS.items():
        for member in members:
            value = properties.get(member)
            if value is not None and not isinstance(value, bool):
                ids[field] = str(value)
                break
    return ids


# ---------------------------------------------------------------- running

PROMPTS = {
    "shell": "Run `echo standin-shell-ok` in the shell.",
    "permission": "Make a directory with the shell.",
    "subagent": "Hand a small task to a subagent.",
    "api_error": "Say hello.",
    "question": "Ask me which option I prefer, twice.",
    "interrupt": "Take your time.",
}


def run_scenario(ctx, scenario):
    if scenario.name in ("question", "interrupt"):
        _run_served(ctx, scenario)
        return
    env = {}
    if scenario.name == "permission":
        env["OPENCODE_PERMISSION"] = json.dumps({"bash": "ask"})
    argv = [executable(ctx.install_dir), "run", "--title", f"suite {scenario.name}",
            "-m", f"{_provider_id(scenario.name)}/{MODEL}", PROMPTS[scenario.name]]
    result = ctx.run(argv, timeout=scenario.timeout, env=env)
    if result.returncode != 0 and scenario.name not in ("api_error", "permission"):
        raise ScenarioError(f"opencode run exited {result.returncode}")


class _Server:
    """`opencode serve` on a loopback port of its own, spoken to with JSON over HTTP."""

    def __init__(self, ctx, timeout):
        self.ctx = ctx
        self.deadline = time.monotonic() + timeout
        self.port = _free_port()
        self.proc = ctx.spawn([executable(ctx.install_dir), "serve", "--hostname", "127.0.0.1",
                               "--port", str(self.port)], stdout=open(ctx.run_dir / "opencode-serve.log", "ab"))
        self.base = f"http://127.0.0.1:{self.port}"

    def left(self):
        return self.deadline - time.monotonic()

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json",
                                                  "x-opencode-directory": str(self.ctx.workdir)})
        with urllib.request.urlopen(request, timeout=max(1.0, min(20.0, self.left()))) as response:
            text = response.read().decode()
        return json.loads(text) if text.strip() else None

    def wait_until(self, what, predicate, step=0.2):
        while self.left() > 0:
            if self.proc.poll() is not None:
                raise ScenarioError(f"opencode serve ended (exit {self.proc.returncode}) while waiting for {what}")
            try:
                value = predicate()
            except (urllib.error.URLError, OSError, ValueError):
                value = None
            if value:
                return value
            time.sleep(step)
        raise ScenarioError(f"opencode serve: no {what} in time")

    def close(self):
        # SIGINT: opencode's own way out, as from a terminal
        self.ctx.stop(self.proc, signal.SIGINT, timeout=10)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _idle(server, session_id):
    statuses = server.call("GET", "/session/status") or {}
    status = statuses.get(session_id)
    return status is None or (isinstance(status, dict) and status.get("type") == "idle")


def _streaming_slow(ctx, scenario):
    url = ctx.scenario_url(scenario.name) + "/v1/standin/notes"
    with urllib.request.urlopen(url, timeout=5) as response:
        notes = json.loads(response.read().decode()).get("notes") or []
    return any("-> slow" in note for note in notes)


def _prompt(server, session_id, scenario):
    server.call("POST", f"/session/{session_id}/prompt_async", {
        "model": {"providerID": _provider_id(scenario.name), "modelID": MODEL},
        "parts": [{"type": "text", "text": PROMPTS[scenario.name]}],
    })


def _run_served(ctx, scenario):
    server = _Server(ctx, scenario.timeout)
    try:
        server.wait_until("health answer", lambda: server.call("GET", "/global/health"))
        session = server.call("POST", "/session", {"title": f"suite {scenario.name}"})
        session_id = session["id"]
        _prompt(server, session_id, scenario)
        if scenario.name == "question":
            _answer_questions(server)
        else:
            # Abort once the stand-in is streaming the slow answer: then the turn ends with
            # session.error (MessageAbortedError); aborted before the model request, it does not.
            server.wait_until("slow answer", lambda: _streaming_slow(ctx, scenario))
            time.sleep(0.5)
            server.call("POST", f"/session/{session_id}/abort", {})
        server.wait_until("idle session", lambda: _idle(server, session_id))
        time.sleep(0.5)
    finally:
        server.close()


def _answer_questions(server):
    """The stand-in asks twice: the first question is answered, the second rejected."""
    for answer in (True, False):
        pending = server.wait_until("question", lambda: server.call("GET", "/question"))
        request_id = pending[0]["id"]
        if answer:
            options = pending[0]["questions"][0].get("options") or [{"label": "yes"}]
            server.call("POST", f"/question/{request_id}/reply", {"answers": [[options[0]["label"]]]})
        else:
            server.call("POST", f"/question/{request_id}/reject", {})
