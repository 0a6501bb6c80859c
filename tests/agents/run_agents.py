#!/usr/bin/env python3
"""The real-agent suite: each pinned agent, offline, against the model stand-in.

For every agent asked for, the driver

  1. installs the pinned agent with `npm ci` from tests/agents/lock/<agent>/ into
     ${XDG_CACHE_HOME:-~/.cache}/hook-adapter/agents/<agent>-<version>/ (kept between runs);
  2. makes a temporary HOME, starts `hook-collector` and a model stand-in on loopback;
  3. installs our hooks with `hook-adapter-setup install` (codex: `--trust`), adds the counting
     hook beside ours for every served event, and requires `hook-adapter-setup doctor` to pass;
  4. runs each scenario of the agent against the stand-in;
  5. compares, per session and in order, the (kind, ids) sequence the counting hook saw fire with
     the one the collector received. Fired = delivered + refused by design; the only refusal by
     design is a payload above 1 MiB, judged from the size the counting hook saw.

Usage:
  run_agents.py --build-dir build/release [--agent NAME ...] [--latest] [--capture-fixtures]

Exit status: 0 all compared sequences agree (or --latest, which never fails), 1 a difference or
a failed step, 2 the npm registry could not be reached (the message says so).

Agent module interface
======================

One module per agent in tests/agents/agents/, named after the agent with '-' as '_'
(claude_code.py, codex.py, opencode.py, kimi_code.py). Scenario, ScenarioError and Context come
from tests/agents/agentkit.py (`from agentkit import Scenario, ScenarioError`; the driver puts
tests/agents/ on sys.path). The driver imports the module and uses:

  NAME      str   the agent's name for hook-adapter-setup and hook-adapter ("claude-code").
  PACKAGE   str   npm package ("@anthropic-ai/claude-code").
  VERSION   str   pinned package version; tests/agents/lock/NAME/ holds package.json and
                  package-lock.json for exactly it.
  HOOK_PIN  str   the version the hooks are pinned to (== VERSION; kimi-code: "2.4.1"). Fixtures
                  go to tests/data/agents/NAME-<version that sent them>/.
  WIRE      str   which stand-in wire format the agent speaks: "messages" (Anthropic),
                  "responses" (OpenAI Responses) or "chat" (OpenAI Chat Completions).
  SCENARIOS list[Scenario]   the scenarios this agent supports (Scenario is defined below).

  def executable(install_dir: Path) -> Path
      The agent's program inside its npm install directory (node_modules/.bin/...).
  def configure(ctx: Context) -> None
      Points the agent at the stand-in (ctx.standin_url; route by scenario with
      ctx.scenario_url(name)) and keeps it offline: writes files under ctx.home / ctx.workdir and
      sets variables in ctx.env. Called once per agent run, before our hooks are installed.
  def add_counting_hooks(ctx: Context, events: list[str]) -> None
      Adds the counting hook beside ours for each served native event in `events`, in the
      agent's own configuration (after `hook-adapter-setup install` wrote ours). The hook is
      ctx.counting_hook_argv(event) (a list: exec form) or ctx.counting_hook_shell(event)
      (a string for `sh -c`). It appends a "fired" line as its first act, then saves the
      payload from stdin. opencode's counting plugin calls the same script the same way.
  def trust_counting_hooks(ctx: Context) -> None          (optional; codex)
      Makes the agent run the counting hooks (ours are trusted by setup's --trust).
  def run_scenario(ctx: Context, scenario: Scenario) -> None
      Runs the agent for one scenario and returns once it ended, within scenario.timeout (use
      ctx.run / ctx.spawn, which kill the whole process group on time-out). Raise
      ScenarioError on a failure that makes the comparison meaningless.
  def ids_of(event: str, payload: dict) -> dict            (optional)
      The ids a payload carries, read from its own members: {"session": .., "turn": ..,
      "request": .., "task": ..} (absent ids left out, numbers as decimal text). Default:
      ID_MEMBERS (below) read at the payload's top level, first present non-null member wins.
  ID_MEMBERS  dict                                           (optional, with the default ids_of)
      {"session": ["session_id", ...], "turn": [...], "request": [...], "task": [...]}.
  def kind_of(event: str, payload: dict) -> str | None     (optional)
      The kind the event is delivered as (None: not served). Default: KINDS[event].
  KINDS     dict  native event -> kind, for the default kind_of.
    SETTLE    float (optional) seconds to wait after a scenario for hooks the agent does not
                  await (default 0.5).

Scenario(name, script, timeout=60, interactive=False, note="")
  name     short snake_case name, also the fixture file's scenario part.
  script   the stand-in script the scenario's requests are answered by: "shell", "failing",
           "permission", "subagent", "api_error", "slow", "big_prompt", "big_output", "text".
  timeout  seconds the whole scenario may take.

Context (built by the driver, one per agent run)
  home, workdir, install_dir, run_dir: Path   temporary HOME, the project directory the agent
                                              runs in, the npm install, the run's own files.
  env: dict          environment for agent processes (HOME, XDG_* under home, PATH with the
                     agent's bin directory first, TMPDIR). Modules add to it.
  standin_url        "http://127.0.0.1:PORT"; scenario_url(name) = standin_url + "/s/" + name.
  adapter, collector, setup: Path   the built programs.
  counting_hook: Path   the counting hook script.
  run(argv, timeout, input=None, env=None, cwd=None) -> subprocess.CompletedProcess
  spawn(argv, env=None, cwd=None, **popen_kwargs) -> subprocess.Popen (own process group)
  stop(proc, sig, timeout) -> int   signal the process group, wait, then kill what is left.
  log(text)                         a line in the run's log (shown on failure).

Fixture files (captured with --capture-fixtures, replayed by the unit suite)
  tests/data/agents/<agent>-<version that sent them>/<NN>-<scenario>-<native event>.json
  holding the payload exactly as the agent sent it, except that strings longer than 2000
  characters are cut to their first 200. NN numbers the files in firing order; scenario names
  use '_' (never '-'), so the native event is what follows the last '-'. The replay test reads
  the hook pin from tests/data/agents/pins.json ({"kimi-code-2.1.0": "2.4.1"}; default: the
  version in the directory name).
"""
