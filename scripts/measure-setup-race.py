#!/usr/bin/env python3
"""The lost-update race of hook-adapter-setup install, measured.

An agent saves its settings file while install edits it: a writer that
replaces the file (read, change one member, write a temporary file, rename it
over) at a random moment during each install, a few times in a row. After
each run the file must still hold the writer's last completed save; a run
where it does not lost the writer's change. Counted over RUNS runs, each in a
fresh HOME:

  changes lost    the writer's last save is missing from the final file (goal 0)
  refused         install gave up (the file kept changing) and wrote nothing
  started over    install noticed a change and started over from it
  hooks dropped   the writer's own save, read before install's rename and
                  renamed after it, dropped install's hooks: the writer's
                  lost update, which no editor of the file can prevent

usage: measure-setup-race.py SETUP [RUNS]   (SETUP: a hook-adapter-setup binary)
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

INSTALL = ["install", "--agent", "claude-code", "--installation", "inst-1", "--revision", "1",
           "--endpoint", "/run/c/endpoint.json", "--adapter", "/opt/bin/hook-adapter"]
SAVES = 3            # saves per burst, one after the other
SAVE_GAP = 0.0005    # seconds between the saves of a burst


def settings_path(home):
    return os.path.join(home, ".claude", "settings.json")


def fresh_home():
    home = tempfile.mkdtemp(prefix="setup-race-")
    os.mkdir(os.path.join(home, ".claude"), 0o700)
    with open(settings_path(home), "w") as f:
        json.dump({"model": "opus", "saved": 0}, f, indent=2)
        f.write("\n")
    return home


def save(path, counter):
    """One save as an agent makes it: read, change, write aside, rename over."""
    with open(path) as f:
        settings = json.load(f)
    settings["saved"] = counter
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".agent-save.")
    with os.fdopen(fd, "w") as f:
        json.dump(settings, f, indent=2)
        f.write("\n")
    os.replace(temporary, path)


def install(setup, home):
    environment = {"HOME": home, "PATH": "/usr/bin:/bin"}
    started = time.perf_counter()
    done = subprocess.run([setup] + INSTALL, env=environment, capture_output=True, text=True)
    return done, time.perf_counter() - started


def main():
    setup = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    # How long one install takes here, so that the saves fall inside it.
    durations = sorted(install(setup, fresh_home())[1] for _ in range(5))
    window = durations[len(durations) // 2]

    lost = refused = started_over = hooks_dropped = 0
    for _ in range(runs):
        home = fresh_home()
        path = settings_path(home)
        last_saved = [0]

        def writer():
            time.sleep(random.uniform(0, window))
            for counter in range(1, SAVES + 1):
                save(path, counter)
                last_saved[0] = counter
                time.sleep(SAVE_GAP)

        thread = threading.Thread(target=writer)
        thread.start()
        done, _ = install(setup, home)
        thread.join()
        with open(path) as f:
            final = json.load(f)
        if final.get("saved") != last_saved[0]:
            lost += 1
        if done.returncode != 0:
            refused += 1
        if "started over" in done.stdout:
            started_over += 1
        if done.returncode == 0 and "hooks" not in final:
            hooks_dropped += 1

    print(f"{setup}: {runs} runs, install takes {window * 1000:.1f} ms here (median of 5)")
    print(f"  changes lost   {lost}")
    print(f"  refused        {refused}")
    print(f"  started over   {started_over}")
    print(f"  hooks dropped  {hooks_dropped} (by the writer's own read-modify-write)")


if __name__ == "__main__":
    main()
