#!/usr/bin/env python3
"""A local stand-in for the agents' model APIs: loopback only, standard library only.

It speaks the wire formats the agents use, streamed as server-sent events when the request asks:
  POST /v1/messages          Anthropic Messages (claude-code)            here
  POST /v1/responses         OpenAI Responses (codex)                    here
  POST /v1/chat/completions  OpenAI Chat Completions (opencode, kimi)    standin_chat.py
  GET  /v1/models                                                        standin_chat.py
Another module adds routes with @route(METHOD, PATH); standin_chat.py is imported when present.

Every request is answered by a scenario's script. The scenario is named by the URL: an agent
pointed at http://127.0.0.1:PORT/s/KEY sends to /s/KEY/v1/...; the driver registers KEY with
StandIn.set_script(KEY, SCRIPT). A request without a known key is answered by the "text" script.

A script looks at the conversation so far (how many tool results came back, whether the request
is a subagent's, which tools are offered) and answers with one Action:
  text        plain text
  shell       a shell call (`echo`), then text
  failing     a shell call of a command that fails, then text
  permission  a shell call that needs the user's permission (the agent is run so that it asks), then text
  subagent    a call of the subagent tool; the subagent's own requests get text; then text
  api_error   HTTP 500 with the wire format's error body
  slow        a stream that starts, then stays silent (up to SLOW_SECONDS) so the agent can be interrupted
  big_prompt  text (the driver sends the prompt above 1 MiB)
  big_output  a call whose input or output is above 1 MiB: a file write of BIG_BYTES when a write
              tool is offered, else a shell command printing BIG_BYTES; then text
Tool names and argument shapes come from the tools each request offers.

Run alone: model_standin.py [--port N] [--script NAME] [--max-seconds S]
"""

import argparse
import dataclasses
import http.server
import itertools
import json
import re
import sys
import threading
import time

SLOW_SECONDS = 30.0  # the longest a "slow" answer stays silent; the driver interrupts long before
BIG_BYTES = 1_100_000  # above 1 MiB (1,048,576), the adapter's limit for a payload
SUBAGENT_MARKER = "STANDIN-SUBAGENT"  # the subagent's task carries it, so its requests are told apart
SHELL_OK = "echo standin-shell-ok"
SHELL_FAILING = "ls /standin-no-such-directory"
SHELL_PERMISSION = "mkdir -p standin-permission-dir && echo made"

_ids = itertools.count(1)


def new_id(prefix):
    return f"{prefix}{next(_ids):06d}standin"


# ---------------------------------------------------------------- the conversation, wire-neutral

@dataclasses.dataclass
class Tool:
    name: str
    properties: dict  # JSON Schema properties (name -> schema)
    required: list
    namespace: str = ""  # Responses: the namespace a function was offered in
    description: str = ""  # the tool's own text (Chat Completions): it names the subagent types there are


@dataclasses.dataclass
class Conversation:
    """What a script needs to know about one request, whatever its wire format."""
    tools: list
    tool_results: list  # the outputs that came back, in order (text)
    first_user_text: str  # every user text before the first answer: instructions, context, the prompt
    model: str
    stream: bool

    @property
    def is_subagent(self):
        return SUBAGENT_MARKER in self.first_user_text

    def tool(self, *names):
        """The first offered tool among `names` (exact, then case-insensitive)."""
        by_name = {tool.name: tool for tool in self.tools}
        for name in names:
            if name in by_name:
                return by_name[name]
        lowered = {tool.name.lower(): tool for tool in self.tools}
        for name in names:
            if name.lower() in lowered:
                return lowered[name.lower()]
        return None


@dataclasses.dataclass
class Action:
    kind: str  # "text", "call", "error", "slow"
    text: str = ""
    name: str = ""
    arguments: dict = dataclasses.field(default_factory=dict)
    status: int = 200
    seconds: float = 0.0
    namespace: str = ""


SHELL_TOOLS = ("Bash", "exec_command", "shell", "bash", "Shell", "run_shell_command", "local_shell")
WRITE_TOOLS = ("Write", "write_file", "write", "WriteFile", "create_file")
SUBAGENT_TOOLS = ("Agent", "Task", "spawn_agent", "task", "Subagent", "agent")
WAIT_TOOLS = ("wait_agent",)


def arguments_for(tool, intent):
    """Arguments in the tool's own shape. `intent` holds what we mean: command, path, content,
    prompt. Each offered property is filled from the intent by its name; other required
    properties get a plain value of their type."""
    args = {}
    command = intent.get("command")
    for name, schema in tool.properties.items():
        kind = schema.get("type") if isinstance(schema, dict) else None
        lowered = name.lower()
        if command is not None and lowered in ("command", "cmd", "script"):
            args[name] = ["bash", "-lc", command] if kind == "array" else command
        elif "path" in lowered and "path" in intent:
            args[name] = intent["path"]
        elif lowered == "content" and "content" in intent:
            args[name] = intent["content"]
        elif lowered in ("prompt", "message", "task", "instructions") and "prompt" in intent:
            args[name] = intent["prompt"]
        elif lowered == "description":
            args[name] = intent.get("description", "stand-in call")
        elif lowered == "subagent_type":
            args[name] = _subagent_type(tool, schema)
        elif lowered == "run_in_background":
            continue
        elif lowered == "sandbox_permissions" and intent.get("escalate"):
            args[name] = "require_escalated"
        elif lowered == "justification" and intent.get("escalate"):
            args[name] = "The stand-in asks to run this outside the sandbox."
        elif lowered == "targets" and "targets" in intent:
            args[name] = intent["targets"]
        elif name in tool.required:
            args[name] = _plain_value(schema)
    return args


SUBAGENT_TYPES = ("general-purpose", "general", "coder")  # claude-code, opencode, kimi-code


def _subagent_type(tool, schema):
    """A subagent type the tool accepts: its enum's first, else the first known type its texts
    name (opencode has no "general-purpose" and refuses it), else "general-purpose"."""
    if isinstance(schema, dict) and schema.get("enum"):
        return schema["enum"][0]
    text = tool.description + " " + (schema.get("description", "") if isinstance(schema, dict) else "")
    for candidate in SUBAGENT_TYPES:
        if re.search(r"(?<![\w-])" + re.escape(candidate) + r"(?![\w-])", text):
            return candidate
    return SUBAGENT_TYPES[0]


def _plain_value(schema):
    if not isinstance(schema, dict):
        return ""
    if "enum" in schema and schema["enum"]:
        return schema["enum"][0]
    return {"string": "x", "integer": 1, "number": 1, "boolean": False, "array": [], "object": {}}.get(
        schema.get("type"), "")


def _shell_call(conv, command, **intent):
    tool = conv.tool(*SHELL_TOOLS)
    if tool is None:
        return Action("text", text="No shell tool was offered.")
    return Action("call", name=tool.name, arguments=arguments_for(tool, dict(intent, command=command)),
                  namespace=tool.namespace)


def _then_text(conv, first):
    """`first` on the opening request, text once a tool result came back."""
    if conv.tool_results:
        return Action("text", text=f"Done: {conv.tool_results[-1][:60]!r}")
    return first()


def script_text(conv):
    return Action("text", text="Hello from the stand-in.")


def script_shell(conv):
    return _then_text(conv, lambda: _shell_call(conv, SHELL_OK))


def script_failing(conv):
    return _then_text(conv, lambda: _shell_call(conv, SHELL_FAILING))


def script_permission(conv):
    # Where the shell tool can ask to leave its sandbox (codex), it asks: that is what needs approval.
    return _then_text(conv, lambda: _shell_call(conv, SHELL_PERMISSION, escalate=True))


def script_subagent(conv):
    if conv.is_subagent:
        return Action("text", text="The subagent's answer.")
    if not conv.tool_results:
        tool = conv.tool(*SUBAGENT_TOOLS)
        if tool is None:
            return Action("text", text="No subagent tool was offered.")
        intent = {"prompt": f"{SUBAGENT_MARKER}: say hello.", "description": "stand-in subagent"}
        return Action("call", name=tool.name, arguments=arguments_for(tool, intent), namespace=tool.namespace)
    # Where spawning only starts the subagent (codex), wait for it once, so that it ends in the run.
    wait = conv.tool(*WAIT_TOOLS)
    agent = re.search(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", conv.tool_results[0])
    if wait is not None and len(conv.tool_results) == 1 and agent:
        return Action("call", name=wait.name, arguments=arguments_for(wait, {"targets": [agent.group(0)]}),
                      namespace=wait.namespace)
    return Action("text", text="The subagent has answered.")


def script_api_error(conv):
    return Action("error", status=500, text="stand-in: internal error")


def script_slow(conv):
    return Action("slow", seconds=SLOW_SECONDS, text="Too late.")


def script_big_output(conv):
    def call():
        tool = conv.tool(*WRITE_TOOLS)
        if tool is not None:
            intent = {"path": "standin-big.txt", "content": "a" * BIG_BYTES}
            return Action("call", name=tool.name, arguments=arguments_for(tool, intent), namespace=tool.namespace)
        return _shell_call(conv, f"head -c {BIG_BYTES} /dev/zero | tr '\\0' a")
    return _then_text(conv, call)


SCRIPTS = {
    "text": script_text,
    "shell": script_shell,
    "failing": script_failing,
    "permission": script_permission,
    "subagent": script_subagent,
    "api_error": script_api_error,
    "slow": script_slow,
    "big_prompt": script_text,
    "big_output": script_big_output,
}


# ---------------------------------------------------------------- routes and the request object

ROUTES = {}  # (method, path) -> handler(Request)


def route(method, path):
    def register(function):
        ROUTES[(method, path)] = function
        return function
    return register


class Request:
    def __init__(self, handler, key, path, body, script, standin):
        self.handler = handler
        self.key = key
        self.path = path
        self.body = body  # parsed JSON (None for GET or a body that is not JSON)
        self.script = script
        self.standin = standin
        self._chunked = False

    def decide(self, conv):
        action = SCRIPTS.get(self.script, script_text)(conv)
        self.standin.note(self.key, f"{self.path} tools={len(conv.tools)} results={len(conv.tool_results)} "
                                    f"sub={conv.is_subagent} -> {action.kind} {action.name}")
        return action

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.handler.send_response(status)
        self.handler.send_header("Content-Type", "application/json")
        self.handler.send_header("Content-Length", str(len(data)))
        self.handler.end_headers()
        self.handler.wfile.write(data)

    def start_events(self):
        self.handler.send_response(200)
        self.handler.send_header("Content-Type", "text/event-stream")
        self.handler.send_header("Cache-Control", "no-cache")
        self.handler.send_header("Transfer-Encoding", "chunked")
        self.handler.end_headers()
        self._chunked = True

    def _chunk(self, data):
        self.handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.handler.wfile.flush()

    def event(self, name, value):
        """One server-sent event; name None for a data-only event (Chat Completions)."""
        text = json.dumps(value) if not isinstance(value, str) else value
        head = f"event: {name}\n" if name else ""
        self._chunk(f"{head}data: {text}\n\n".encode())

    def end_events(self):
        if self._chunked:
            self.handler.wfile.write(b"0\r\n\r\n")
            self.handler.wfile.flush()
            self._chunked = False

    def stall(self, seconds):
        """Stays silent for up to `seconds`, returning early once the client has gone."""
        deadline = time.monotonic() + min(seconds, SLOW_SECONDS)
        while time.monotonic() < deadline and not self.standin.stopping.is_set():
            time.sleep(0.1)
            try:
                self._chunk(b": waiting\n\n")  # a comment line: keeps the stream open, shows a gone client
            except OSError:
                return False
        return True


# ---------------------------------------------------------------- Anthropic Messages

def _blocks(content):
    if isinstance(content, str):
        return [{"type": "text", "text": content}]
    return content if isinstance(content, list) else []


def _block_text(block):
    content = block.get("content")
    if isinstance(content, str):
        return content
    return "".join(part.get("text", "") for part in _blocks(content) if isinstance(part, dict))


def messages_conversation(body):
    tools = [Tool(t.get("name", ""), (t.get("input_schema") or {}).get("properties") or {},
                  (t.get("input_schema") or {}).get("required") or [])
             for t in body.get("tools") or [] if isinstance(t, dict)]
    results, opening, answered = [], [], False
    for message in body.get("messages") or []:
        if message.get("role") != "user":
            answered = True
            continue
        for block in _blocks(message.get("content")):
            if not isinstance(block, dict):
                continue
            if block.get("type") == "tool_result":
                results.append(_block_text(block))
            elif block.get("type") == "text" and not answered:
                opening.append(block.get("text", ""))
    first_user = "\n".join(opening)
    return Conversation(tools, results, first_user or "", body.get("model", "stand-in"), bool(body.get("stream")))


@route("POST", "/v1/messages")
def anthropic_messages(req):
    conv = messages_conversation(req.body or {})
    action = req.decide(conv)
    if action.kind == "error":
        req.send_json(action.status, {"type": "error", "error": {"type": "api_error", "message": action.text}})
        return
    message_id = new_id("msg_")
    usage = {"input_tokens": 12, "output_tokens": 6, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}
    if action.kind == "call":
        block = {"type": "tool_use", "id": new_id("toolu_"), "name": action.name, "input": action.arguments}
        stop_reason = "tool_use"
    else:
        block = {"type": "text", "text": action.text}
        stop_reason = "end_turn"
    if not conv.stream:
        if action.kind == "slow":
            time.sleep(min(action.seconds, SLOW_SECONDS))
        req.send_json(200, {"id": message_id, "type": "message", "role": "assistant", "model": conv.model,
                            "content": [block], "stop_reason": stop_reason, "stop_sequence": None, "usage": usage})
        return
    req.start_events()
    req.event("message_start", {"type": "message_start", "message": {
        "id": message_id, "type": "message", "role": "assistant", "model": conv.model, "content": [],
        "stop_reason": None, "stop_sequence": None, "usage": usage}})
    if action.kind == "slow" and not req.stall(action.seconds):
        return
    if block["type"] == "tool_use":
        req.event("content_block_start", {"type": "content_block_start", "index": 0,
                                          "content_block": dict(block, input={})})
        req.event("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {
            "type": "input_json_delta", "partial_json": json.dumps(action.arguments)}})
    else:
        req.event("content_block_start", {"type": "content_block_start", "index": 0,
                                          "content_block": {"type": "text", "text": ""}})
        req.event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                          "delta": {"type": "text_delta", "text": block["text"]}})
    req.event("content_block_stop", {"type": "content_block_stop", "index": 0})
    req.event("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                "usage": {"output_tokens": 6}})
    req.event("message_stop", {"type": "message_stop"})
    req.end_events()


@route("POST", "/v1/messages/count_tokens")
def anthropic_count_tokens(req):
    req.send_json(200, {"input_tokens": 12})


# ---------------------------------------------------------------- OpenAI Responses

def responses_conversation(body):
    tools = []
    for t in body.get("tools") or []:
        if not isinstance(t, dict):
            continue
        for inner in t.get("tools") or [] if t.get("type") == "namespace" else [t]:
            if not isinstance(inner, dict):
                continue
            parameters = inner.get("parameters") or {}
            tools.append(Tool(inner.get("name") or inner.get("type", ""), parameters.get("properties") or {},
                              parameters.get("required") or [],
                              t.get("name", "") if t.get("type") == "namespace" else ""))
    results, opening, answered = [], [], False
    items = body.get("input")
    if isinstance(items, str):
        items = [{"type": "message", "role": "user", "content": items}]
    for item in items or []:
        if not isinstance(item, dict):
            continue
        kind = item.get("type", "message")
        if kind in ("function_call_output", "custom_tool_call_output", "local_shell_call_output"):
            output = item.get("output")
            results.append(output if isinstance(output, str) else json.dumps(output))
        elif kind == "message" and item.get("role") == "user":
            if not answered:
                content = item.get("content")
                opening += [content] if isinstance(content, str) else [
                    part.get("text", "") for part in content or [] if isinstance(part, dict)]
        elif kind != "message" or item.get("role") == "assistant":
            answered = True
    first_user = "\n".join(opening)
    return Conversation(tools, results, first_user or "", body.get("model", "stand-in"), bool(body.get("stream", True)))


def _response(response_id, model, status, output):
    return {"id": response_id, "object": "response", "created_at": int(time.time()), "status": status,
            "model": model, "output": output, "usage": {
                "input_tokens": 12, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 6,
                "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 18}}


@route("POST", "/v1/responses")
def openai_responses(req):
    conv = responses_conversation(req.body or {})
    action = req.decide(conv)
    if action.kind == "error":
        req.send_json(action.status, {"error": {"message": action.text, "type": "server_error", "code": None}})
        return
    response_id = new_id("resp_")
    if action.kind == "call":
        item = {"type": "function_call", "id": new_id("fc_"), "call_id": new_id("call_"), "name": action.name,
                "arguments": json.dumps(action.arguments), "status": "completed"}
        if action.namespace:
            item["namespace"] = action.namespace
    else:
        item = {"type": "message", "id": new_id("msg_"), "role": "assistant", "status": "completed",
                "content": [{"type": "output_text", "text": action.text, "annotations": []}]}
    if not conv.stream:
        req.send_json(200, _response(response_id, conv.model, "completed", [item]))
        return
    req.start_events()
    req.event("response.created", {"type": "response.created",
                                   "response": _response(response_id, conv.model, "in_progress", [])})
    if action.kind == "slow" and not req.stall(action.seconds):
        return
    if item["type"] == "message":
        req.event("response.output_item.added", {"type": "response.output_item.added", "output_index": 0,
                                                 "item": dict(item, status="in_progress", content=[])})
        req.event("response.output_text.delta", {"type": "response.output_text.delta", "item_id": item["id"],
                                                 "output_index": 0, "content_index": 0, "delta": action.text})
    else:
        req.event("response.output_item.added", {"type": "response.output_item.added", "output_index": 0,
                                                 "item": item})
    req.event("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item})
    req.event("response.completed", {"type": "response.completed",
                                     "response": _response(response_id, conv.model, "completed", [item])})
    req.end_events()


# ---------------------------------------------------------------- the server

class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "model-standin"

    def log_message(self, format, *args):  # quiet: the driver shows the notes when it matters
        pass

    def _serve(self, method):
        standin = self.server.standin
        path = self.path.split("?", 1)[0]
        key = ""
        if path.startswith("/s/"):
            key, _, rest = path[3:].partition("/")
            path = "/" + rest
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = None
        standin.note(key, f"{method} {path} ({len(raw)} bytes)")
        handler = ROUTES.get((method, path.rstrip("/") or "/"))
        if handler is None and path.startswith("/v1/") is False:
            handler = ROUTES.get((method, "/v1" + path.rstrip("/")))  # a base URL without /v1
        request = Request(self, key, path, body, standin.script_of(key), standin)
        if handler is None:
            request.send_json(404, {"error": {"message": f"stand-in: no route {method} {path}"}})
            return
        try:
            handler(request)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            try:
                request.end_events()
            except OSError:
                pass
        self.close_connection = True

    def do_POST(self):
        self._serve("POST")

    def do_GET(self):
        self._serve("GET")

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class StandIn:
    """The stand-in on 127.0.0.1 in background threads. Use as a context manager or start/stop."""

    def __init__(self, port=0):
        self.server = _Server(("127.0.0.1", port), _Handler)
        self.server.standin = self
        self.stopping = threading.Event()
        self._scripts = {}
        self._notes = {}
        self._lock = threading.Lock()
        self._thread = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def set_script(self, key, script):
        if script not in SCRIPTS:
            raise ValueError(f"unknown stand-in script {script!r}")
        with self._lock:
            self._scripts[key] = script

    def script_of(self, key):
        with self._lock:
            return self._scripts.get(key, "text")

    def note(self, key, text):
        with self._lock:
            self._notes.setdefault(key, []).append(text)

    def notes(self, key):
        with self._lock:
            return list(self._notes.get(key, []))

    def start(self):
        self._thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# The Chat Completions routes live in their own module; it registers them with @route on import.
sys.modules.setdefault("model_standin", sys.modules[__name__])
try:
    import standin_chat  # noqa: E402,F401
except ImportError as error:
    if error.name != "standin_chat":
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--script", default="text", choices=sorted(SCRIPTS))
    parser.add_argument("--max-seconds", type=float, default=600.0, help="ends by itself after this long")
    args = parser.parse_args()
    standin = StandIn(args.port)
    standin.set_script("", args.script)
    standin.start()
    print(standin.url, flush=True)
    try:
        time.sleep(args.max_seconds)
    except KeyboardInterrupt:
        pass
    standin.stop()


if __name__ == "__main__":
    main()
