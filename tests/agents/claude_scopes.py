#!/usr/bin/env python3
"""Where the real claude-code reads its settings, and whether hook-adapter-setup agrees.

Runs the pinned claude-code (`claude -p`, offline against the model stand-in, a temporary HOME per
run) once per case below, with a counting hook under a label of its own in each settings file, and
compares the labels that fired on UserPromptSubmit with what the case expects:

  * .claude/settings.json is read only in the directory claude starts in, never one above;
  * .claude/settings.local.json is read at the repository's canonical root (a linked worktree's:
    the main checkout) and in the directory claude starts in, never in one between; outside a
    repository only where claude starts;
  * the user's ~/.claude/settings.json and the project's files merge: different handlers of one
    event all run, an identical one (same program and arguments) runs once, in any two files or
    twice in one.

The last cases install our hooks with hook-adapter-setup (`--adapter` a script that counts, so no
collector is needed) in the repository's root or a subdirectory and start claude in several
directories of the repository: our hook fires exactly where `hook-adapter-setup doctor`, run in the
same directory, finds it ("configuration ok").

Usage: claude_scopes.py --build-dir build/release [--jobs N]
Exit status: 0 every case as expected, 1 a difference, 2 the npm registry could not be reached to
install the pinned claude-code (it is kept in the same cache as run_agents.py's).
"""

import argparse
import concurrent.futures
import dataclasses
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))

import model_standin  # noqa: E402
import run_agents  # noqa: E402

MODULE = run_agents.module_of("claude-code")
COUNTING_HOOK = HERE / "count_hook.sh"
EVENT = "UserPromptSubmit"


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    files: dict  # path -> labels; "~/" is HOME, anything else is below the repository
    cwd: str  # where claude starts, below the repository
    expect: dict  # label -> how often it fires
    repository: str = "git"  # "git" (git init), "none", "worktree" (cwd below the linked worktree "wt")
    other_owner: str = ""  # a path below the repository handed to uid 65534 (needs root)


CASES = [
    Case("in the repository's root: both project files", {".claude/settings.json": ["shared"],
         ".claude/settings.local.json": ["local"]}, ".", {"shared": 1, "local": 1}),
    Case("in a subdirectory: the root's personal file only", {".claude/settings.json": ["shared"],
         ".claude/settings.local.json": ["local"]}, "sub/dir", {"local": 1}),
    Case("in a subdirectory, no repository: neither", {".claude/settings.json": ["shared"],
         ".claude/settings.local.json": ["local"]}, "sub/dir", {}, repository="none"),
    Case("in a subdirectory: its own files and the root's personal one", {
         ".claude/settings.json": ["root-shared"], ".claude/settings.local.json": ["root-local"],
         "sub/.claude/settings.json": ["between-shared"], "sub/.claude/settings.local.json": ["between-local"],
         "sub/dir/.claude/settings.json": ["here-shared"], "sub/dir/.claude/settings.local.json": ["here-local"]},
         "sub/dir", {"root-local": 1, "here-shared": 1, "here-local": 1}),
    Case("in a linked worktree's subdirectory: the main checkout's personal file", {
         ".claude/settings.json": ["main-shared"], ".claude/settings.local.json": ["main-local"],
         "../wt/.claude/settings.json": ["wt-shared"], "../wt/.claude/settings.local.json": ["wt-local"]},
         "../wt/sub", {"main-local": 1}, repository="worktree"),
    Case("root's .git of another user: not the root's personal file", {".claude/settings.local.json": ["local"]},
         "sub/dir", {}, other_owner=".git"),
    Case("user and project, different arguments: both run", {"~/.claude/settings.json": ["user"],
         ".claude/settings.local.json": ["project"]}, ".", {"user": 1, "project": 1}),
    Case("user and personal, identical: once", {"~/.claude/settings.json": ["same"],
         ".claude/settings.local.json": ["same"]}, ".", {"same": 1}),
    Case("user and shared, identical: once", {"~/.claude/settings.json": ["same"],
         ".claude/settings.json": ["same"]}, ".", {"same": 1}),
    Case("one file holding it twice: once", {".claude/settings.local.json": ["same", "same"]}, ".", {"same": 1}),
]

# (install --scope, directory install runs in) -> {directory claude and doctor start in: fires there?}
SETUP_CASES = [
    ("project", ".", {".": True, "sub/dir": True}),
    ("project", "sub/dir", {".": True, "sub/dir": True, "other": True}),
    ("project-shared", "sub/dir", {".": False, "sub/dir": True, "other": False}),
]


def handler(fired_dir, label):
    return {"type": "command", "command": str(COUNTING_HOOK), "args": [str(fired_dir), label], "timeout": 5}


def fired_labels(fired_dir):
    counts = {}
    log = fired_dir / "fired.log"
    for line in (log.read_text().splitlines() if log.exists() else []):
        words = line.split(" ")
        if words[0] == "fired" and len(words) >= 3:
            counts[words[2]] = counts.get(words[2], 0) + 1
    return counts


class Run:
    """One temporary HOME and repository; claude started in it as often as asked."""

    def __init__(self, install_dir, standin, repository):
        self.root = Path(tempfile.mkdtemp(prefix="claude-scopes-"))
        self.home, self.repo, self.fired = self.root / "home", self.root / "repo", self.root / "fired"
        for path in (self.home / ".claude", self.repo, self.fired, self.root / "tmp"):
            path.mkdir(parents=True)
        self.install_dir, self.standin = install_dir, standin
        if repository in ("git", "worktree"):
            git(["init", "-q", str(self.repo)])
        if repository == "worktree":
            git(["-C", str(self.repo), "-c", "user.email=s@example.invalid", "-c", "user.name=s", "commit", "-q",
                 "--allow-empty", "-m", "start"])
            git(["-C", str(self.repo), "worktree", "add", "-q", str(self.root / "wt")])

    def path(self, relative):
        return self.home / relative[2:] if relative.startswith("~/") else (self.repo / relative).resolve()

    def env(self):
        return {"PATH": str(MODULE.executable(self.install_dir).parent) + os.pathsep + os.environ.get("PATH", ""),
                "HOME": str(self.home), "TMPDIR": str(self.root / "tmp"), "LANG": "C.UTF-8",
                "ANTHROPIC_API_KEY": "sk-ant-standin-dummy", "ANTHROPIC_BASE_URL": self.standin.url + "/s/scopes",
                "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1", "DISABLE_AUTOUPDATER": "1",
                "DISABLE_TELEMETRY": "1", "DISABLE_ERROR_REPORTING": "1", "CLAUDE_CODE_MAX_RETRIES": "0"}

    def claude(self, cwd):
        """Starts claude in `cwd` (below the repository); the labels that fired on EVENT."""
        before = fired_labels(self.fired)
        directory = self.path(cwd)
        directory.mkdir(parents=True, exist_ok=True)
        result = subprocess.run([str(MODULE.executable(self.install_dir)), "-p"], input="Say hello.", cwd=directory,
                                env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=90)
        if result.returncode != 0:
            raise RuntimeError(f"claude exited {result.returncode}: {result.stdout[-300:]}")
        time.sleep(0.3)  # a hook's line may land just after claude ended
        after = fired_labels(self.fired)
        return {label: after[label] - before.get(label, 0) for label in after
                if after[label] != before.get(label, 0)}

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def git(arguments):
    subprocess.run(["git", *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_case(case, install_dir, standin):
    run = Run(install_dir, standin, case.repository)
    try:
        for relative, labels in case.files.items():
            path = run.path(relative)
            path.parent.mkdir(parents=True, exist_ok=True)
            groups = [{"hooks": [handler(run.fired, label)]} for label in labels]
            path.write_text(json.dumps({"hooks": {EVENT: groups}}, indent=2) + "\n")
        if case.other_owner:
            if os.geteuid() != 0:
                return "skipped (needs root to hand a file to another user)"
            os.chown(run.repo / case.other_owner, 65534, 65534)
        got = {label: count for label, count in run.claude(case.cwd).items() if label.split(":")[0] != "ours"}
        return None if got == case.expect else f"expected {case.expect}, fired {got}"
    finally:
        run.close()


def doctor_finds_ours(setup, run, cwd):
    """Whether doctor, started in `cwd`, reports hooks of ours ("configuration ok")."""
    result = subprocess.run([str(setup), "doctor", "--agent", "claude-code"], cwd=run.path(cwd), env=run.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    lines = [line for line in result.stdout.splitlines() if line.startswith("claude-code  configuration")]
    return any(" ok " in line for line in lines), "\n".join(lines)


def run_setup_case(scope, install_in, expect, install_dir, standin, build):
    run = Run(install_dir, standin, "git")
    try:
        # Our hooks with a program that counts: the six options as install writes them, no collector.
        adapter = run.root / "counting-adapter"
        adapter.write_text(f'#!/bin/sh\nfor word; do event=$word; done\nexec "{COUNTING_HOOK}" "{run.fired}" '
                           f'"ours:$event"\n')
        adapter.chmod(0o755)
        run.path(install_in).mkdir(parents=True, exist_ok=True)
        installed = subprocess.run([str(build / "hook-adapter-setup"), "install", "--agent", "claude-code",
                                    "--installation", "scopes", "--revision", "1", "--endpoint",
                                    str(run.root / "endpoint.json"), "--adapter", str(adapter), "--scope", scope],
                                   cwd=run.path(install_in), env=run.env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=60)
        if installed.returncode != 0:
            return f"install failed: {installed.stdout}"
        problems = []
        for cwd, fires in expect.items():
            fired = run.claude(cwd).get(f"ours:{EVENT}", 0)
            found, lines = doctor_finds_ours(build / "hook-adapter-setup", run, cwd)
            if fired != (1 if fires else 0) or found != fires:
                problems.append(f"claude in {cwd}: our {EVENT} fired {fired} time(s); doctor there: {lines}")
        return "; ".join(problems) or None
    finally:
        run.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=str(REPO / "build" / "release"))
    parser.add_argument("--jobs", type=int, default=3, help="cases run side by side")
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    started = time.monotonic()
    try:
        install_dir, _ = run_agents.install_pinned(MODULE, print)
    except run_agents.RegistryUnreachable as problem:
        print(f"claude_scopes: {problem}")
        return 2
    with model_standin.StandIn() as standin, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = [(case.name, pool.submit(run_case, case, install_dir, standin)) for case in CASES]
        jobs += [(f"install --scope {scope} in {where}, claude and doctor in {', '.join(expect)}",
                  pool.submit(run_setup_case, scope, where, expect, install_dir, standin, build))
                 for scope, where, expect in SETUP_CASES]
        failed = False
        print(f"claude-code {MODULE.VERSION}, `claude -p`, hooks on {EVENT}:")
        for name, job in jobs:
            try:
                outcome = job.result()
            except (RuntimeError, OSError, subprocess.SubprocessError) as problem:
                outcome = f"could not run: {problem}"
            verdict = "ok  " if outcome is None else "SKIP" if outcome.startswith("skipped") else "FAIL"
            failed |= verdict == "FAIL"
            print(f"  {verdict} {name}" + ("" if outcome is None else f": {outcome}"))
    print(f"claude_scopes took {time.monotonic() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
