"""codex (`codex exec`) against the stand-in's OpenAI Responses route.

Its hooks run only once trusted: ours through `hook-adapter-setup install --trust`, the counting
hooks by writing the hash that codex's own `app-server` reports for them (hooks/list)."""

import json
import signal
import subprocess
import time

from agentkit import HOOK_STYLE_ID_MEMBERS, Scenario, ScenarioError, Terminal

NAME = "codex"
PACKAGE = "@openai/codex"
VERSION = "0.166.0"
HOOK_PIN = VERSION
WIRE = "responses"
INSTALL_OPTIONS = ["--trust"]

KINDS = {
    "SessionStart": "session_started",
    "SessionEnd": "session_ended",
    "UserPromptSubmit": "prompt_submitted",
    "PreToolUse": "tool_started",
    "PostToolUse": "tool_ended",
    "PermissionRequest": "permission_requested",
    "Stop": "stop_candidate",
    "Interrupt": "turn_interrupted",
    "SubagentStart": "background_started",
    "SubagentStop": "background_ended",
}

ID_MEMBERS = HOOK_STYLE_ID_MEMBERS

SCENARIOS = [
    Scenario("shell", "shell", 60),
    Scenario("failing_command", "failing", 60, note="codex reports it as an ordinary PostToolUse"),
    Scenario("permission", "permission", 60, interactive=True,
             note="codex exec never asks for approval: the interactive interface, in a pseudo-terminal"),
    Scenario("subagent", "subagent", 90),
    Scenario("api_error", "api_error", 60),
    Scenario("interrupt", "slow", 60, note="SIGINT while the model is silent: Interrupt, then SessionEnd"),
    Scenario("big_prompt", "big_prompt", 90, note="a 540,000-character prompt of two-byte characters: its UserPromptSubmit is over 1 MiB"),
]
BIG_PROMPT_CHARACTERS = 540_000
PROVIDER = "standin"
SHARDS = 2
SETTLE = 0.5


def executable(install_dir):
    return install_dir / "node_modules" / ".bin" / "codex"


def configure(ctx):
    codex_home = ctx.home / ".codex"
    codex_home.mkdir(exist_ok=True)
    (codex_home / "config.toml").write_text(
        'model = "standin-model"\n'
        f'model_provider = "{PROVIDER}"\n'
        "\n"
        f"[model_providers.{PROVIDER}]\n"
        'name = "stand-in"\n'
        f'base_url = "{ctx.standin_url}/v1"\n'
        'wire_api = "responses"\n'
        'env_key = "STANDIN_API_KEY"\n'
        "request_max_retries = 0\n"
        "stream_max_retries = 0\n"
        "stream_idle_timeout_ms = 60000\n")
    ctx.env.update({"STANDIN_API_KEY": "standin-dummy-key", "CODEX_HOME": str(codex_home)})


def add_counting_hooks(ctx, events):
    path = ctx.home / ".codex" / "hooks.json"
    config = json.loads(path.read_text())
    hooks = config.setdefault("hooks", {})
    for event in events:
        handler = {"type": "command", "command": ctx.counting_hook_shell(event)}
        if event not in ("SessionEnd", "Interrupt"):
            handler["timeout"] = 5
        hooks.setdefault(event, []).append({"hooks": [handler]})  # after ours: our keys keep their positions
    path.write_text(json.dumps(config, indent=2) + "\n")


def list_hooks(ctx):
    """codex's own view of the hooks (app-server, JSON-RPC over stdio): key, hash, trust."""
    requests = [
        {"id": 1, "method": "initialize", "params": {"clientInfo": {"name": "hook-agents", "version": "1"}}},
        {"method": "initialized"},
        {"id": 2, "method": "hooks/list", "params": {"cwds": [str(ctx.workdir)]}},
    ]
    proc = ctx.spawn([executable(ctx.install_dir), "app-server"], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        proc.stdin.write(("\n".join(json.dumps(r) for r in requests) + "\n").encode())
        proc.stdin.flush()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            message = json.loads(line)
            if message.get("id") == 2:
                if "error" in message:
                    raise ScenarioError(f"codex app-server hooks/list: {message['error']}")
                return [hook for entry in message["result"]["data"] for hook in entry["hooks"]]
        raise ScenarioError("codex app-server gave no answer to hooks/list within 30 s")
    finally:
        ctx.stop(proc, signal.SIGTERM, 5)


def trust_counting_hooks(ctx):
    """Ours are trusted by setup's --trust; the counting hooks get the hash codex computes."""
    entries = []
    for hook in list_hooks(ctx):
        ctx.log(f"codex hook {hook['key']}: {hook['trustStatus']}")
        if str(ctx.counting_hook) in hook.get("command", "") and hook["trustStatus"] != "trusted":
            entries.append(f'\n[hooks.state."{hook["key"]}"]\ntrusted_hash = "{hook["currentHash"]}"\n')
    with open(ctx.home / ".codex" / "config.toml", "a") as config:
        config.write("".join(entries))
    untrusted = [h["key"] for h in list_hooks(ctx) if h["trustStatus"] != "trusted"]
    if untrusted:
        raise ScenarioError(f"codex still does not trust these hooks: {untrusted}")


def run_scenario(ctx, scenario):
    argv = [executable(ctx.install_dir), "exec", "--skip-git-repo-check",
            "-c", f'model_providers.{PROVIDER}.base_url="{ctx.scenario_url(scenario.name)}/v1"']
    if scenario.name == "permission":
        ask_permission(ctx, scenario)
        return
    if scenario.name == "interrupt":
        interrupt(ctx, scenario, argv + [f"Scenario {scenario.name}: wait for the model."])
        return
    if scenario.name == "big_prompt":
        # codex refuses a prompt above 1,048,576 characters, so the bytes come from two-byte ones.
        prompt = "Summarise this. " + "\u00e9" * BIG_PROMPT_CHARACTERS
        result = ctx.run(argv + ["-"], timeout=scenario.timeout, input=prompt)
    else:
        result = ctx.run(argv + [f"Scenario {scenario.name}: do as the model says."], timeout=scenario.timeout)
    if scenario.name != "api_error" and result.returncode != 0:
        raise ScenarioError(f"codex exited {result.returncode}: {result.stdout[-300:]}")


def interrupt(ctx, scenario, argv):
    """SIGINT to codex's process group (what Ctrl-C does) once the prompt is in and the model silent."""
    prompts = ctx.fired_count("UserPromptSubmit")
    proc = ctx.spawn(argv)
    try:
        if not ctx.wait_fired("UserPromptSubmit", prompts + 1, 30):
            raise ScenarioError("codex fired no UserPromptSubmit within 30 s")
        time.sleep(1.0)  # the request to the stand-in is on its way; the stream has begun
        code = ctx.stop(proc, signal.SIGINT, 20)
        ctx.log(f"codex after SIGINT: exit {code}")
    finally:
        if proc.poll() is None:
            ctx.kill_group(proc)
            proc.wait()


def ask_permission(ctx, scenario):
    """The interactive interface with approvals on request: the stand-in's shell call asks to
    leave the sandbox, codex asks the user (PermissionRequest), the user declines, the model
    answers with text, and the user quits (SessionEnd). Declining with Esc ends the turn as
    interrupted (Interrupt), not with Stop."""
    requests = ctx.fired_count("PermissionRequest")
    ends = ctx.fired_count("Stop") + ctx.fired_count("Interrupt")
    terminal = Terminal(ctx, [executable(ctx.install_dir), "-c", 'approval_policy="on-request"',
                              "-c", f'model_providers.{PROVIDER}.base_url="{ctx.scenario_url(scenario.name)}/v1"',
                              f"Scenario {scenario.name}: do as the model says."])
    try:
        deadline = time.monotonic() + scenario.timeout
        while ctx.fired_count("PermissionRequest") <= requests and time.monotonic() < deadline:
            terminal.pump(0.3)
        if ctx.fired_count("PermissionRequest") <= requests:
            raise ScenarioError(f"codex asked no permission: {terminal.text()[-600:]}")
        terminal.pump(1.0)
        terminal.send("\x1b")  # declines the command
        while ctx.fired_count("Stop") + ctx.fired_count("Interrupt") <= ends and time.monotonic() < deadline:
            terminal.pump(0.3)
        terminal.send("/quit")
        terminal.pump(0.5)
        terminal.send("\r")
    finally:
        terminal.close(10)
