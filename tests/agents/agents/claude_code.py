"""claude-code in print mode (`claude -p`) against the stand-in's Anthropic Messages route.

Every served event fires in print mode, so no scenario needs a terminal: PermissionRequest when
the tool is left out of --allowedTools, StopFailure on an HTTP 500 with retries turned off,
SubagentStart/SubagentStop through the Agent tool."""

import json

from agentkit import HOOK_STYLE_ID_MEMBERS, Scenario, ScenarioError

NAME = "claude-code"
PACKAGE = "@anthropic-ai/claude-code"
VERSION = "2.1.318"
HOOK_PIN = VERSION
WIRE = "messages"

KINDS = {
    "SessionStart": "session_started",
    "SessionEnd": "session_ended",
    "UserPromptSubmit": "prompt_submitted",
    "PreToolUse": "tool_started",
    "PostToolUse": "tool_ended",
    "PostToolUseFailure": "tool_failed",
    "PermissionRequest": "permission_requested",
    "Stop": "stop_candidate",
    "StopFailure": "turn_failed",
    "SubagentStart": "background_started",
    "SubagentStop": "background_ended",
}

# Which payload member feeds which id: the first present, non-null one.
ID_MEMBERS = HOOK_STYLE_ID_MEMBERS

SCENARIOS = [
    Scenario("shell", "shell", 60),
    Scenario("failing_command", "failing", 60),
    Scenario("permission", "permission", 60),
    Scenario("subagent", "subagent", 90),
    Scenario("api_error", "api_error", 60),
    Scenario("big_prompt", "big_prompt", 90, note="a 1.1 MB prompt: its UserPromptSubmit is over 1 MiB"),
    Scenario("big_write", "big_output", 90, note="a 1.1 MB Write: its PreToolUse and PostToolUse are over 1 MiB"),
]

# The tools each scenario may use without asking; "permission" leaves Bash out so that it asks.
ALLOWED = {
    "shell": ["Bash"],
    "failing_command": ["Bash"],
    "permission": [],
    "subagent": ["Agent", "Task", "Bash"],
    "api_error": ["Bash"],
    "big_prompt": ["Bash"],
    "big_write": ["Write"],
}
BIG_PROMPT_BYTES = 1_100_000
SHARDS = 2
SETTLE = 1.0  # a background subagent's last hooks may come after the main session's end


def executable(install_dir):
    return install_dir / "node_modules" / ".bin" / "claude"


def configure(ctx):
    ctx.env.update({
        "ANTHROPIC_API_KEY": "sk-ant-standin-dummy",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
        "DISABLE_AUTOUPDATER": "1",
        "DISABLE_TELEMETRY": "1",
        "DISABLE_ERROR_REPORTING": "1",
        "CLAUDE_CODE_MAX_RETRIES": "0",
    })
    (ctx.home / ".claude").mkdir(exist_ok=True)


def add_counting_hooks(ctx, events):
    path = ctx.home / ".claude" / "settings.json"
    settings = json.loads(path.read_text())
    hooks = settings.setdefault("hooks", {})
    for event in events:
        argv = ctx.counting_hook_argv(event)
        handler = {"type": "command", "command": argv[0], "args": argv[1:]}
        if event != "SessionEnd":  # SessionEnd hooks share one short budget; leave it as ours
            handler["timeout"] = 5
        hooks.setdefault(event, []).append({"hooks": [handler]})
    path.write_text(json.dumps(settings, indent=2) + "\n")


def run_scenario(ctx, scenario):
    env = {"ANTHROPIC_BASE_URL": ctx.scenario_url(scenario.name)}
    argv = [executable(ctx.install_dir), "-p"]
    allowed = ALLOWED[scenario.name]
    if allowed:
        argv += ["--allowedTools", ",".join(allowed)]
    if scenario.name == "big_prompt":
        prompt = "Summarise this. " + "x" * BIG_PROMPT_BYTES
    elif scenario.name == "subagent":
        prompt = "Ask a subagent to say hello."
    else:
        prompt = f"Scenario {scenario.name}: do as the model says."
    # The prompt goes on standard input: one argument may hold at most 128 KiB.
    result = ctx.run(argv, timeout=scenario.timeout, input=prompt, env=env)
    if scenario.name != "api_error" and result.returncode != 0:
        raise ScenarioError(f"claude exited {result.returncode}: {result.stdout[-300:]}")
