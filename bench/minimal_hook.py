#!/usr/bin/env python3
"""The comparison point for the adapter: about the least a hook written in
python3 must do for the same job. It reads the payload (at most 1 MiB),
parses it, writes the event name into it, maps it to an event, reads the
endpoint descriptor, connects to the collector, sends one length-prefixed
envelope and waits for the one-byte acknowledgement. It does not verify the
peer and knows only the claude-code tool events; it is a yardstick, not a
second adapter.

    minimal_hook.py ENDPOINT_JSON EVENT_NAME < payload.json
"""
import json
import socket
import struct
import sys

LIMIT = 1 << 20
KINDS = {"PreToolUse": "tool_started", "PostToolUse": "tool_ended"}


def main():
    endpoint_path, event_name = sys.argv[1], sys.argv[2]
    data = sys.stdin.buffer.read(LIMIT + 1)
    if len(data) > LIMIT:
        return
    payload = json.loads(data)
    if not isinstance(payload, dict):
        return
    payload["hook_event_name"] = event_name
    event = {
        "adapter_version": "2.1.318",
        "agent": "claude-code",
        "kind": KINDS[event_name],
        "native_session_id": payload["session_id"],
        "schema_version": 1,
    }
    with open(endpoint_path, "rb") as descriptor_file:
        descriptor = json.loads(descriptor_file.read(16384))
    envelope = {
        "schema_version": 1,
        "collector_epoch": descriptor["collector_epoch"],
        "installation_id": "inst-1",
        "consent_revision": 3,
        "agent_id": "claude-code",
        "agent_version": "2.1.318",
        "event": event,
    }
    text = json.dumps(envelope, separators=(",", ":"), ensure_ascii=False).encode()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(0.1)
        sock.connect(descriptor["socket_path"])
        sock.sendall(struct.pack(">I", len(text)) + text)
        sock.recv(1)


if __name__ == "__main__":
    try:
        main()
    except Exception:  # a hook never disturbs the agent
        pass
