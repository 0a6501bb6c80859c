#pragma once

// The agent-neutral record that every forwarded hook payload becomes: which
// agent and version, which kind of event, why a session started, whether it
// belongs to a child session, and up to four of the agent's own identifiers.
// Nothing of the payload's content is carried.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "event/enums.h"

namespace hook::event {

// One optional native identifier. Normally a view into the payload buffer,
// which lives for the whole run, so nothing is copied. A numeric turn id has
// no text of its own in the payload: its decimal digits (at most 20) are kept
// inside this object and the view is made on every access, so copying or
// moving an event never leaves a view pointing into the object it came from.
class NativeId {
 public:
  NativeId() = default;  // absent
  explicit NativeId(std::string_view text) : storage_(Storage::Borrowed), borrowed_(text) {}

  // The decimal text of `number`: no sign, no leading zeros, "0" for zero.
  static NativeId from_unsigned(std::uint64_t number);

  // An empty text is present, not absent.
  bool has_value() const { return storage_ != Storage::Absent; }
  // True when text() views bytes that live elsewhere (the payload); false
  // for inline digits, whose view dies with this object.
  bool is_borrowed() const { return storage_ == Storage::Borrowed; }

  // The identifier's bytes; empty when absent. A view into the inline digits
  // stays valid only while this object lives and is not assigned to.
  std::string_view text() const;

  friend bool operator==(const NativeId& a, const NativeId& b) {
    return a.has_value() == b.has_value() && a.text() == b.text();
  }

 private:
  enum class Storage : std::uint8_t { Absent, Borrowed, Digits };

  Storage storage_ = Storage::Absent;
  std::uint8_t digit_count_ = 0;
  std::array<char, 20> digits_{};
  std::string_view borrowed_;
};

// Fields in declaration order, which is also the member order of the event's
// JSON text form.
struct CanonicalEvent {
  std::uint32_t schema_version = 1;
  AgentKind agent = AgentKind::ClaudeCode;
  std::string_view adapter_version;  // the --agent-version value (a view into argv)
  EventKind kind = EventKind::SessionStarted;
  std::optional<SessionStartReason> session_start_reason;
  bool child_session = false;
  NativeId native_session_id;
  NativeId native_turn_id;
  NativeId native_request_id;
  NativeId native_task_id;
  std::optional<std::uint64_t> native_sequence;  // no normaliser sets it
};

}  // namespace hook::event
