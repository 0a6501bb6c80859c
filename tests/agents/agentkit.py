"""What the driver (run_agents.py) and the per-agent modules share: Scenario, ScenarioError and
Context. The interface itself is described at the top of run_agents.py."""

import dataclasses
import os
import shlex
import signal
import subprocess
import threading
import time
from pathlib import Path



# Which payload member feeds which id, the first present and non-null one, for the agents whose
# hook payloads share one shape (claude-code and codex).
HOOK_STYLE_ID_MEMBERS = {
    "session": ["session_id", "sessionID"],
    "turn": ["turn_id", "prompt_id"],
    "request": ["request_id"],
    "task": ["task_id", "agent_id"],
}

@dataclasses.dataclass(frozen=True)
class Scenario:
    name: str  # snake_case: also the scenario part of a fixture's file name
    script: str  # the stand-in script that answers the scenario's requests
    timeout: float = 60.0
    interactive: bool = False
    note: str = ""


class ScenarioError(Exception):
    """A scenario could not run as meant (the agent did not start, timed out, ...)."""


class Context:
    """One agent run: its temporary HOME, environment, stand-in and programs."""

    def __init__(self, *, name, run_dir, install_dir, standin_url, adapter, collector, setup,
                 counting_hook, fired_dir, base_env):
        self.name = name
        self.run_dir = Path(run_dir)
        self.home = self.run_dir / "home"
        self.workdir = self.run_dir / "work"
        self.install_dir = Path(install_dir)
        self.standin_url = standin_url
        self.adapter = Path(adapter)
        self.collector = Path(collector)
        self.setup = Path(setup)
        self.counting_hook = Path(counting_hook)
        self.fired_dir = Path(fired_dir)
        self.env = dict(base_env)
        self._log = []
        self._log_lock = threading.Lock()
        self.current_scenario = None
        for path in (self.home, self.workdir, self.home / ".config", self.home / ".cache",
                     self.home / ".local" / "share", self.home / ".local" / "state",
                     self.run_dir / "tmp"):
            path.mkdir(parents=True, exist_ok=True)
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_STATE_HOME": str(self.home / ".local" / "state"),
            "TMPDIR": str(self.run_dir / "tmp"),
            "PATH": str(self.install_dir / "node_modules" / ".bin") + os.pathsep + base_env.get("PATH", ""),
        })

    def scenario_url(self, scenario_name):
        return f"{self.standin_url}/s/{self.name}.{scenario_name}"

    def counting_hook_argv(self, event):
        return [str(self.counting_hook), str(self.fired_dir), event]

    def counting_hook_shell(self, event):
        return " ".join(shlex.quote(part) for part in self.counting_hook_argv(event))

    def fired_count(self, event=None):
        """How many hooks have fired so far (of one native event, or of any)."""
        try:
            lines = (self.fired_dir / "fired.log").read_text(errors="replace").splitlines()
        except FileNotFoundError:
            return 0
        # "fired PID EVENT [CLOCK]": the event is the third word
        return sum(1 for line in lines
                   if line.startswith("fired ") and (event is None or line.split(" ")[2:3] == [event]))

    def wait_fired(self, event, count, timeout):
        """Waits until `count` hooks of `event` have fired; False on time-out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.fired_count(event) >= count:
                return True
            time.sleep(0.05)
        return False

    def log(self, text):
        with self._log_lock:
            self._log.append(f"{time.strftime('%H:%M:%S')} {text}")

    def log_text(self):
        with self._log_lock:
            return "\n".join(self._log)

    def _env(self, env):
        merged = dict(self.env)
        if env:
            merged.update(env)
        return merged

    def spawn(self, argv, env=None, cwd=None, **popen_kwargs):
        popen_kwargs.setdefault("stdin", subprocess.DEVNULL)
        popen_kwargs.setdefault("stdout", subprocess.PIPE)
        popen_kwargs.setdefault("stderr", subprocess.STDOUT)
        self.log("start: " + " ".join(shlex.quote(str(a)) for a in argv)[:400])
        return subprocess.Popen([str(a) for a in argv], env=self._env(env), cwd=str(cwd or self.workdir),
                                start_new_session=True, **popen_kwargs)

    def stop(self, proc, sig=signal.SIGTERM, timeout=5.0):
        """Signals the process group, waits up to `timeout`, then kills what is left."""
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill_group(proc)
            return proc.wait()

    @staticmethod
    def kill_group(proc):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def run(self, argv, timeout, input=None, env=None, cwd=None):
        """Runs to the end; on time-out kills the process group and raises ScenarioError."""
        proc = self.spawn(argv, env=env, cwd=cwd, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL)
        try:
            out, _ = proc.communicate(input=input.encode() if isinstance(input, str) else input, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill_group(proc)
            out, _ = proc.communicate()
            self.log(f"timed out after {timeout} s: {argv[0]}\n{(out or b'').decode(errors='replace')[-3000:]}")
            raise ScenarioError(f"{Path(str(argv[0])).name} did not end within {timeout} s")
        text = (out or b"").decode(errors="replace")
        self.log(f"exit {proc.returncode}: {text[-1500:]}")
        return subprocess.CompletedProcess(argv, proc.returncode, text, "")


class Terminal:
    """An agent in a pseudo-terminal, for the events that fire only in its interactive interface.

    It answers the queries a terminal interface sends at start (cursor position, colours, device
    attributes, keyboard protocol), keeps what was written with the escape sequences taken out,
    and ends the whole process group when closed."""

    QUERIES = (
        (b"\x1b[6n", b"\x1b[1;1R"),
        (b"\x1b]10;?", b"\x1b]10;rgb:ffff/ffff/ffff\x1b\\"),
        (b"\x1b]11;?", b"\x1b]11;rgb:0000/0000/0000\x1b\\"),
        (b"\x1b[c", b"\x1b[?62;c"),
        (b"\x1b[?u", b"\x1b[?0u"),
    )

    def __init__(self, ctx, argv, env=None, cwd=None, rows=40, cols=120):
        import fcntl
        import pty
        import struct
        import termios
        self.ctx = ctx
        self.raw = b""
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        merged = ctx._env(env)
        merged.setdefault("TERM", "xterm-256color")
        ctx.log("terminal: " + " ".join(shlex.quote(str(a)) for a in argv)[:400])
        self.proc = subprocess.Popen([str(a) for a in argv], env=merged, cwd=str(cwd or ctx.workdir),
                                     stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)

    def pump(self, seconds):
        import select
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], min(left, 0.1))
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            for query, answer in self.QUERIES:
                if query in data:
                    os.write(self.master, answer)
            self.raw += data

    def text(self):
        import re
        plain = re.sub(rb"\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b\[[0-9;?<>=]*[ -/]*[@-~]|\x1b[=>()][0-9A-Za-z]?", b" ",
                       self.raw)
        return " ".join(plain.decode(errors="replace").split())

    def wait_for(self, needle, timeout):
        """Pumps until `needle` has appeared in the text; False on time-out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.text():
                return True
            self.pump(0.2)
        return needle in self.text()

    def send(self, data):
        self.ctx.log(f"terminal keys: {data!r}")
        os.write(self.master, data.encode() if isinstance(data, str) else data)

    def close(self, timeout=10.0):
        """Waits up to `timeout` for the agent to end, then ends its process group."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.pump(0.2)
        if self.proc.poll() is None:
            Context.kill_group(self.proc)
        code = self.proc.wait()
        os.close(self.master)
        self.ctx.log(f"terminal exit {code}; last text: {self.text()[-1500:]}")
        return code
