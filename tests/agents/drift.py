"""The drift watch (run_agents.py --latest): the same scenarios against each agent's newest
published version, with our hooks pinned as usual. Reported, never failed: which served events
still fire, which payload members changed against the captured payloads of the pinned version,
and whether the adapter delivers them with the pin rewritten."""

import json
from collections import Counter
from pathlib import Path


def member_paths(payload, prefix="", depth=2):
    """The payload's member names, nested objects to `depth` levels ("tool_input.command")."""
    paths = set()
    if isinstance(payload, dict) and depth > 0:
        for name, value in payload.items():
            path = prefix + name
            paths.add(path)
            paths |= member_paths(value, path + ".", depth - 1)
    return paths


def pinned_members(directory):
    """Per native event, the member paths of the captured payloads of the pinned version."""
    members = {}
    for path in sorted(Path(directory).glob("*.json")):
        event = path.stem.rsplit("-", 1)[-1]
        try:
            payload = json.loads(path.read_bytes())
        except ValueError:
            continue
        members.setdefault(event, set()).update(member_paths(payload))
    return members


def report(results, modules, fixture_dir, out):
    out("\n## Drift watch: the newest published versions, hooks pinned as usual\n")
    out("| agent | pinned → newest | event | fired (pinned, newest) | delivered | members added | members removed |")
    out("|---|---|---|---|---|---|---|")
    for result, mod in zip(results, modules):
        if result.failure:
            out(f"| {mod.NAME} | {mod.VERSION} → {result.version} | (run failed: {result.failure.splitlines()[0][:120]}) | | | | |")
            continue
        before = pinned_members(fixture_dir / f"{mod.NAME}-{mod.VERSION}")
        now, fired, over = {}, Counter(), Counter()
        for entry in result.fired:
            if entry.payload is not None:
                now.setdefault(entry.event, set()).update(member_paths(entry.payload))
            fired[entry.event] += 1
            over[entry.event] += entry.refused_by_design
        delivered = Counter((r.get("event") or {}).get("kind") for r in result.delivered)
        for event in sorted(set(before) | set(now)):
            kind = mod.KINDS.get(event) if hasattr(mod, "KINDS") else None
            added = sorted(now.get(event, set()) - before.get(event, set()))
            removed = sorted(before.get(event, set()) - now.get(event, set())) if event in now else []
            out(f"| {mod.NAME} | {mod.VERSION} → {result.version} | {event} | "
                f"{'yes' if event in before else 'no'}, {fired[event]}"
                f"{f' ({over[event]} over 1 MiB)' if over[event] else ''} | "
                f"{delivered.get(kind, 0) if kind else '-'} ({kind or 'kind by payload'}) | "
                f"{', '.join(added) or '-'} | {', '.join(removed) or '-'} |")
        verdict = "every fired event delivered, in order" if not result.differences else \
            f"{len(result.differences)} difference(s): " + " / ".join(d.splitlines()[0] for d in result.differences)
        out(f"| {mod.NAME} | {mod.VERSION} → {result.version} | (all) | | {verdict} | | |")
