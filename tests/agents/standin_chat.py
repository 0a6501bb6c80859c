"""OpenAI Chat Completions for the model stand-in: opencode (through @ai-sdk/openai-compatible)
and kimi-code (a provider of type "openai") speak it.

  POST /v1/chat/completions   streamed as server-sent events ("data: {chunk}" lines, then
                              "data: [DONE]") when the request says "stream": true, else one
                              chat.completion object
  GET  /v1/models             the one model the stand-in serves

model_standin imports this module and the routes register themselves; the scripts that decide
each answer are model_standin's, shared by every wire format. Standard library only.
"""

import json
import time

from model_standin import SCRIPTS, SLOW_SECONDS, Action, Conversation, Tool, new_id, route

MODEL = "standin-chat"  # the model id the agents are configured with
USAGE = {"prompt_tokens": 12, "completion_tokens": 6, "total_tokens": 18}


QUESTION_TOOLS = ("question", "AskUserQuestion", "ask_user", "ask_user_question")


# ---------------------------------------------------------------- the scripts only these agents need

def _question_arguments(tool):
    """One question with two options, in the shape the tool's schema asks for."""
    questions = tool.properties.get("questions") or {}
    item = (questions.get("items") or {}) if isinstance(questions, dict) else {}
    shape = item.get("properties") or {}
    question = {}
    for name, schema in shape.items():
        kind = schema.get("type") if isinstance(schema, dict) else None
        if name == "question":
            question[name] = "Which option do you prefer?"
        elif name == "header":
            question[name] = "Option"
        elif name == "options":
            question[name] = [{"label": "First", "description": "the first option"},
                              {"label": "Second", "description": "the second option"}]
        elif kind == "boolean":
            question[name] = False
    return {"questions": [question]}


def script_question(conv):
    """A question the user answers, then one the user rejects, then text."""
    tool = conv.tool(*QUESTION_TOOLS)
    if tool is None:
        return Action("text", text="No question tool was offered.")
    if len(conv.tool_results) >= 2:
        return Action("text", text="Thanks for the answers.")
    return Action("call", name=tool.name, arguments=_question_arguments(tool))


def script_api_error_client(conv):
    """A client error (400): agents that retry a 500 give up on it at once."""
    return Action("error", status=400, text="stand-in: bad request")


SCRIPTS.setdefault("question", script_question)
SCRIPTS.setdefault("api_error_client", script_api_error_client)


# ---------------------------------------------------------------- Chat Completions

def _text_of(content):
    """A message's content as text: a string, or a list of parts of which the text parts count."""
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(part.get("text", "") for part in content
                       if isinstance(part, dict) and isinstance(part.get("text"), str))
    return ""


def chat_conversation(body):
    tools = []
    for entry in body.get("tools") or []:
        function = entry.get("function") if isinstance(entry, dict) else None
        if not isinstance(function, dict):
            continue
        parameters = function.get("parameters") or {}
        description = function.get("description")
        tools.append(Tool(function.get("name", ""), parameters.get("properties") or {},
                          parameters.get("required") or [],
                          description=description if isinstance(description, str) else ""))
    results, opening, answered = [], [], False
    for message in body.get("messages") or []:
        if not isinstance(message, dict):
            continue
        role = message.get("role")
        if role == "tool":
            results.append(_text_of(message.get("content")))
        elif role == "assistant":
            answered = True
        elif role == "user" and not answered:
            opening.append(_text_of(message.get("content")))
    return Conversation(tools, results, "\n".join(opening), body.get("model") or MODEL, bool(body.get("stream")))


def _chunk(completion_id, model, delta, finish_reason=None):
    return {"id": completion_id, "object": "chat.completion.chunk", "created": int(time.time()), "model": model,
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}


def _tool_call(action):
    return {"id": new_id("call_"), "type": "function",
            "function": {"name": action.name, "arguments": json.dumps(action.arguments)}}


def _send_whole(req, conv, action, completion_id):
    message = {"role": "assistant", "content": None if action.kind == "call" else action.text}
    if action.kind == "call":
        message["tool_calls"] = [_tool_call(action)]
    if action.kind == "slow":
        time.sleep(min(action.seconds, SLOW_SECONDS))
    req.send_json(200, {"id": completion_id, "object": "chat.completion", "created": int(time.time()),
                        "model": conv.model, "usage": USAGE,
                        "choices": [{"index": 0, "message": message,
                                     "finish_reason": "tool_calls" if action.kind == "call" else "stop"}]})


def _stream_call(req, conv, action, completion_id):
    """The call's name first, then its arguments in two pieces, as a real model streams them:
    the agent must join the pieces by the call's index."""
    call = _tool_call(action)
    arguments = call["function"]["arguments"]
    half = len(arguments) // 2
    first = {"index": 0, "id": call["id"], "type": "function",
             "function": {"name": call["function"]["name"], "arguments": arguments[:half]}}
    req.event(None, _chunk(completion_id, conv.model, {"tool_calls": [first]}))
    req.event(None, _chunk(completion_id, conv.model,
                           {"tool_calls": [{"index": 0, "function": {"arguments": arguments[half:]}}]}))
    req.event(None, _chunk(completion_id, conv.model, {}, "tool_calls"))


@route("POST", "/v1/chat/completions")
def chat_completions(req):
    conv = chat_conversation(req.body or {})
    action = req.decide(conv)
    if action.kind == "error":
        # A client error must read as one: opencode retries any body that names a server error.
        kind = "invalid_request_error" if 400 <= action.status < 500 else "server_error"
        req.send_json(action.status, {"error": {"message": action.text, "type": kind, "param": None,
                                                "code": None}})
        return
    completion_id = new_id("chatcmpl-")
    if not conv.stream:
        _send_whole(req, conv, action, completion_id)
        return
    req.start_events()
    req.event(None, _chunk(completion_id, conv.model, {"role": "assistant", "content": ""}))
    if action.kind == "slow" and not req.stall(action.seconds):
        return
    if action.kind == "call":
        _stream_call(req, conv, action, completion_id)
    else:
        req.event(None, _chunk(completion_id, conv.model, {"content": action.text}))
        req.event(None, _chunk(completion_id, conv.model, {}, "stop"))
    # Asked for with stream_options.include_usage (both agents do): a last chunk with no choices.
    req.event(None, {"id": completion_id, "object": "chat.completion.chunk", "created": int(time.time()),
                     "model": conv.model, "choices": [], "usage": USAGE})
    req.event(None, "[DONE]")
    req.end_events()


@route("GET", "/v1/models")
def models(req):
    req.send_json(200, {"object": "list", "data": [
        {"id": MODEL, "object": "model", "created": 0, "owned_by": "hook-adapter-standin"}]})


@route("GET", "/v1/standin/notes")
def standin_notes(req):
    """What the stand-in noted for this scenario's key so far: a driver waits on it, for example
    until the slow answer has started, before it interrupts."""
    req.send_json(200, {"notes": req.standin.notes(req.key)})
