// normalize_event on arbitrary payload bytes for every agent. The first byte
// picks the agent (bits 0-1), whether the hook event name is overridden as
// payload intake does for the hook-style agents (bit 2), and which name is
// written (bits 3-7); the rest is the payload text. Refusing is fine; a
// crash, a read out of bounds or an accepted event that breaks one of the
// record's invariants is not. The run parses the payload lean, keeping only
// what normalisation reads: the lean document of the same text must give the
// same event or the same refusal as the full one.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "event/agent_profile.h"
#include "event/event_json.h"
#include "json/reader.h"
#include "json/writer.h"
#include "normalize/normalize_event.h"

namespace {

using hook::event::AgentKind;
using hook::event::AgentProfile;
using hook::event::CanonicalEvent;
using hook::event::EventKind;
using hook::event::NativeId;
using hook::event::RejectReason;

void require(bool condition) {
  if (!condition) std::abort();
}

// Every hook-style name, opencode names (refused by this path) and near misses.
constexpr std::array<std::string_view, 32> kEventNames = {
    "SessionStart",
    "SessionEnd",
    "UserPromptSubmit",
    "TurnStarted",
    "PreToolUse",
    "PostToolUse",
    "PostToolUseFailure",
    "PermissionRequest",
    "PermissionResult",
    "Stop",
    "Interrupt",
    "StopFailure",
    "SubagentStart",
    "TaskStarted",
    "SubagentStop",
    "SessionHeartbeat",
    "SessionStart",
    "PreToolUse",
    "Stop",
    "SubagentStart",
    "session.status",
    "session.idle",
    "question.asked",
    "permission.replied",
    "stop",
    "Stop ",
    "",
    "SessionStart\n",
    "turn_ended",
    "Interrupt",
    "SessionHeartbeat",
    "TaskStarted",
};

bool is_identifier_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// The identifier rule, restated independently of the code under test.
void require_clean_identifier(const NativeId& id) {
  if (!id.has_value()) return;
  std::string_view text = id.text();
  require(!text.empty() && text.size() <= 128);
  require(std::all_of(text.begin(), text.end(), is_identifier_byte));
  if (text.size() >= 3) {
    require(!text.starts_with("sk-") && !text.starts_with("sk_") && !text.starts_with("Bearer") &&
            !text.starts_with("eyJ"));
  }
}

// Identifiers are views into the payload; only kimi-code's numeric turn id
// is decimal text of its own.
void require_from_payload(const NativeId& id, const char* begin, const char* end) {
  if (!id.has_value()) return;
  const char* data = id.text().data();
  require(data >= begin && data + id.text().size() <= end);
}

void require_invariants(const CanonicalEvent& event, const AgentProfile& profile, std::string_view version,
                        const char* begin, const char* end) {
  require(event.schema_version == 1);
  require(!event.native_sequence.has_value());
  require(event.agent == profile.agent);
  require(event.adapter_version == version && event.adapter_version.data() == version.data());
  require(profile.allows(event.kind) && event.kind != EventKind::TurnEnded);
  if (event.session_start_reason) {
    require(event.agent == AgentKind::ClaudeCode && event.kind == EventKind::SessionStarted);
    require(event.native_session_id.has_value() && !event.native_request_id.has_value() &&
            !event.native_task_id.has_value() && !event.child_session);
  }
  if (event.child_session) require(event.agent == AgentKind::ClaudeCode);
  for (const NativeId* id :
       {&event.native_session_id, &event.native_turn_id, &event.native_request_id, &event.native_task_id}) {
    require_clean_identifier(*id);
  }
  require_from_payload(event.native_session_id, begin, end);
  require_from_payload(event.native_request_id, begin, end);
  require_from_payload(event.native_task_id, begin, end);
  if (event.agent != AgentKind::KimiCode) require_from_payload(event.native_turn_id, begin, end);
}

// Both JSON forms: the text reads back as an object with no null or false
// member, and the object form has the same length.
void require_json_forms(CanonicalEvent event) {
  std::string text = hook::event::event_text(event);
  require(text.size() <= 16384);
  std::string copy = text;
  auto parsed = hook::json::parse(std::span<char>(copy.data(), copy.size()));
  require(parsed.ok() && parsed->root().is_object());
  hook::json::Value members = parsed->root();
  for (std::size_t i = 0; i < members.size(); ++i) {
    hook::json::Type type = members.member_value(i).type();
    require(type != hook::json::Type::Null && type != hook::json::Type::False);
  }
  hook::json::Document doc;
  hook::json::NodeId object = hook::event::to_json_object(std::move(event), doc);
  std::string written;
  hook::json::write_compact(doc.get(object), written);
  require(written.size() == text.size());
  std::string rewritten;
  hook::json::write_compact(members, rewritten);
  require(rewritten == written);  // same members and values in both forms
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const AgentProfile& profile = *hook::event::kAgentProfiles[selector & 3u];
  const bool override_name = (selector & 4u) != 0;
  const std::string_view name = kEventNames[selector >> 3];

  // The reader decodes in place; each parse, full and lean, gets its own
  // exactly sized copy.
  const std::size_t text_size = size - 1;
  const std::unique_ptr<char[]> buffer(new char[text_size + 1]);
  if (text_size != 0) std::memcpy(buffer.get(), data + 1, text_size);
  auto doc = hook::json::parse(std::span<char>(buffer.get(), text_size));
  const std::unique_ptr<char[]> lean_buffer(new char[text_size + 1]);
  if (text_size != 0) std::memcpy(lean_buffer.get(), data + 1, text_size);
  auto lean_doc = hook::json::parse(std::span<char>(lean_buffer.get(), text_size),
                                    hook::normalize::payload_parse_options(profile.command_line_name));
  require(lean_doc.ok() == doc.ok());
  if (!doc.ok()) return 0;
  hook::json::Value root = doc->root();
  hook::json::Value lean_root = lean_doc->root();
  if (override_name && root.is_object() && profile.agent != AgentKind::OpenCode) {
    doc->set_member(root.id(), "hook_event_name", doc->add_string(name));
    root = doc->root();
    lean_doc->set_member(lean_root.id(), "hook_event_name", lean_doc->add_string(name));
    lean_root = lean_doc->root();
  }

  // The version lives apart from the payload, as argv does.
  const std::string version(profile.pinned_version);
  auto result = hook::normalize::normalize_event(profile.command_line_name, version, root);
  auto lean = hook::normalize::normalize_event(profile.command_line_name, version, lean_root);
  require(lean.ok() == result.ok());
  if (!result.ok()) {
    RejectReason reason = result.error();
    require(reason == RejectReason::InvalidEvent || reason == RejectReason::InvalidIdentifier ||
            reason == RejectReason::PayloadTooLarge);
    require(lean.error() == reason);
    return 0;
  }
  require_invariants(result.value(), profile, version, buffer.get(), buffer.get() + text_size);
  require(hook::event::event_text(lean.value()) == hook::event::event_text(result.value()));
  require_invariants(lean.value(), profile, version, lean_buffer.get(), lean_buffer.get() + text_size);

  // Normalising is a pure function of its inputs.
  auto again = hook::normalize::normalize_event(profile.command_line_name, version, root);
  require(again.ok() && hook::event::event_text(again.value()) == hook::event::event_text(result.value()));
  require_json_forms(result.value());
  return 0;
}
