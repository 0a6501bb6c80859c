#include "event/event_json.h"

#include <string_view>

#include "json/writer.h"

namespace hook::event {
namespace {

// The object; for each of the eleven fields a key and a value of at most two
// words each; and the members, which move behind each new key: 1 + 2 + ... + 11.
constexpr std::size_t kMaxFields = 11;
constexpr std::size_t kMaxEventWords = 1 + 4 * kMaxFields + kMaxFields * (kMaxFields + 1) / 2;

void append_member_key(std::string& out, std::string_view key) {
  out.push_back(',');
  json::append_string(out, key);
  out.push_back(':');
}

void append_string_member(std::string& out, std::string_view key, std::string_view value) {
  append_member_key(out, key);
  json::append_string(out, value);
}

void append_id_member(std::string& out, std::string_view key, const NativeId& id) {
  if (id.has_value()) append_string_member(out, key, id.text());
}

void set_string(json::Document& doc, json::NodeId object, std::string_view key, std::string_view value) {
  doc.set_member(object, key, doc.add_string(value));
}

// Inline digits are copied into the document, so the object value does not
// depend on the event staying where it is.
void set_id(json::Document& doc, json::NodeId object, std::string_view key, const NativeId& id) {
  if (!id.has_value()) return;
  const json::NodeId text = id.is_borrowed() ? doc.add_string(id.text()) : doc.add_owned_string(id.text());
  doc.set_member(object, key, text);
}

}  // namespace

void append_event_text(const CanonicalEvent& event, std::string& out) {
  out.push_back('{');
  json::append_string(out, "schema_version");
  out.push_back(':');
  json::append_unsigned(out, event.schema_version);
  append_string_member(out, "agent", to_string(event.agent));
  append_string_member(out, "adapter_version", event.adapter_version);
  append_string_member(out, "kind", to_string(event.kind));
  if (event.session_start_reason) {
    append_string_member(out, "session_start_reason", to_string(*event.session_start_reason));
  }
  if (event.child_session) {
    append_member_key(out, "child_session");
    out.append("true");
  }
  append_id_member(out, "native_session_id", event.native_session_id);
  append_id_member(out, "native_turn_id", event.native_turn_id);
  append_id_member(out, "native_request_id", event.native_request_id);
  append_id_member(out, "native_task_id", event.native_task_id);
  if (event.native_sequence) {
    append_member_key(out, "native_sequence");
    json::append_unsigned(out, *event.native_sequence);
  }
  out.push_back('}');
}

std::string event_text(const CanonicalEvent& event) {
  std::string text;
  append_event_text(event, text);
  return text;
}

json::NodeId to_json_object(CanonicalEvent&& event, json::Document& doc) {
  // The object keeps its own key order, so insertion order is free. Room for
  // every member up front: the object is built without a reallocation.
  doc.reserve(kMaxEventWords);
  json::NodeId object = doc.add_object();
  doc.set_member(object, "schema_version", doc.add_unsigned(event.schema_version));
  set_string(doc, object, "agent", to_string(event.agent));
  set_string(doc, object, "adapter_version", event.adapter_version);
  set_string(doc, object, "kind", to_string(event.kind));
  if (event.session_start_reason) {
    set_string(doc, object, "session_start_reason", to_string(*event.session_start_reason));
  }
  if (event.child_session) doc.set_member(object, "child_session", doc.add_bool(true));
  set_id(doc, object, "native_session_id", event.native_session_id);
  set_id(doc, object, "native_turn_id", event.native_turn_id);
  set_id(doc, object, "native_request_id", event.native_request_id);
  set_id(doc, object, "native_task_id", event.native_task_id);
  if (event.native_sequence) {
    doc.set_member(object, "native_sequence", doc.add_unsigned(*event.native_sequence));
  }
  return object;
}

}  // namespace hook::event
