#include "run/payload_intake.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

namespace hook::run {
namespace {

// One byte past the limit, so an over-long input is noticed without reading
// all of it.
constexpr std::size_t kReadCapBytes = kPayloadLimitBytes + 1;

// Reads until end of input or until `capacity` bytes; -1 on a read error.
std::ptrdiff_t read_up_to(int fd, char* buffer, std::size_t capacity) {
  std::size_t filled = 0;
  while (filled < capacity) {
    const ssize_t got = ::read(fd, buffer + filled, capacity - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<std::ptrdiff_t>(filled);
}

bool passes_event_gate(json::Document& document, std::string_view agent, std::string_view event) {
  const json::Value root = document.root();
  if (agent == "opencode") {
    const auto type = root.find("type");
    return type && type->is_string() && type->as_string() == event;
  }
  document.set_member(root.id(), "hook_event_name", document.add_string(event));
  return true;
}

}  // namespace

const char* to_string(IntakeError error) {
  switch (error) {
    case IntakeError::ReadFailed: return "ReadFailed";
    case IntakeError::TooLarge: return "TooLarge";
    case IntakeError::NotJson: return "NotJson";
    case IntakeError::NotObject: return "NotObject";
    case IntakeError::EventMismatch: return "EventMismatch";
  }
  return "?";
}

Result<HookPayload, IntakeError> read_hook_payload(int fd, std::string_view agent,
                                                   std::string_view event,
                                                   json::ParseError* json_error) {
  // Sized once for the cap and left uninitialised: only the pages the input
  // actually fills are ever touched. (Plain new[] rather than
  // make_unique_for_overwrite, which Xcode's libc++ has only from Xcode 15.)
  std::unique_ptr<char[]> buffer(new char[kReadCapBytes]);
  const std::ptrdiff_t length = read_up_to(fd, buffer.get(), kReadCapBytes);
  if (length < 0) return fail(IntakeError::ReadFailed);
  if (static_cast<std::size_t>(length) > kPayloadLimitBytes) return fail(IntakeError::TooLarge);

  auto parsed = json::parse({buffer.get(), static_cast<std::size_t>(length)});
  if (!parsed.ok()) {
    if (json_error != nullptr) *json_error = parsed.error();
    return fail(IntakeError::NotJson);
  }
  json::Document document = std::move(parsed).value();
  if (!document.root().is_object()) return fail(IntakeError::NotObject);
  if (!passes_event_gate(document, agent, event)) return fail(IntakeError::EventMismatch);
  return HookPayload(std::move(buffer), std::move(document));
}

}  // namespace hook::run
