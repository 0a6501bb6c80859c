#pragma once

// Test helpers: normalise a payload written as JSON text and describe the
// outcome as one comparable string (the event's text form, or the reason).

#include <optional>
#include <string>
#include <string_view>

#include "event/agent_profile.h"
#include "event/event_json.h"
#include "json/reader.h"
#include "normalize/normalize_event.h"

namespace hook::normalize::testing {

// Owns the buffer the document's strings point into; stays in place.
class ParsedPayload {
 public:
  explicit ParsedPayload(std::string_view text) : buffer_(text) {
    auto parsed = json::parse(std::span<char>(buffer_.data(), buffer_.size()));
    if (parsed.ok()) doc_.emplace(std::move(parsed.value()));
  }
  ParsedPayload(const ParsedPayload&) = delete;
  ParsedPayload& operator=(const ParsedPayload&) = delete;

  bool ok() const { return doc_.has_value(); }
  json::Value root() const { return doc_->root(); }
  const std::string& buffer() const { return buffer_; }

 private:
  std::string buffer_;
  std::optional<json::Document> doc_;
};

inline std::string_view pinned_version(std::string_view agent) {
  for (const event::AgentProfile* profile : event::kAgentProfiles) {
    if (profile->command_line_name == agent) return profile->pinned_version;
  }
  return {};
}

inline std::string describe(const Result<event::CanonicalEvent, event::RejectReason>& result) {
  if (!result.ok()) return event::to_string(result.error());
  return event::event_text(result.value());
}

// The accepted event's text form, or the name of the RejectReason.
inline std::string normalized(std::string_view agent, std::string_view version,
                              std::string_view payload_json) {
  ParsedPayload payload(payload_json);
  if (!payload.ok()) return "payload is not JSON";
  return describe(normalize_event(agent, version, payload.root()));
}

inline std::string normalized(std::string_view agent, std::string_view payload_json) {
  return normalized(agent, pinned_version(agent), payload_json);
}

// The text form expected of an accepted event of `agent` (command-line name)
// at its pinned version: the four fixed members, then `rest`, which lists the
// further members in declaration order, each led by a comma.
inline std::string event_json(std::string_view agent, std::string_view kind, std::string_view rest = "") {
  auto kind_of = event::agent_from_command_line(agent);
  std::string text = R"({"schema_version":1,"agent":")";
  text += kind_of ? event::to_string(*kind_of) : "?";
  text += R"(","adapter_version":")";
  text += pinned_version(agent);
  text += R"(","kind":")";
  text += kind;
  text += '"';
  text += rest;
  text += '}';
  return text;
}

}  // namespace hook::normalize::testing
