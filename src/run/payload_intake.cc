#include "run/payload_intake.h"

#include <unistd.h>

#include <memory>

#include "base/io.h"
#include "base/outcome_table.h"

namespace hook::run {
namespace {

// One byte past the limit, so an over-long input is noticed without reading
// all of it.
constexpr std::size_t kReadCapBytes = kPayloadLimitBytes + 1;

// The native event gate. For opencode it only checks the payload's "type";
// for the hook-style agents it writes the --event value into
// "hook_event_name" and always lets the payload through.
Status<IntakeError> apply_event_gate(json::Document& document, std::string_view agent,
                                     std::string_view event) {
  const json::Value root = document.root();
  if (agent == "opencode") {
    const auto type = root.find("type");
    if (!type || !type->is_string()) {
      return fail(IntakeError::EventMismatch, describe("the payload has no string \"type\""));
    }
    if (type->as_string() != event) {
      return fail(IntakeError::EventMismatch,
                  describe("the payload's \"type\" is not the --event value ", event));
    }
    return {};
  }
  document.set_member(root.id(), "hook_event_name", document.add_string(event));
  return {};
}

constexpr std::array<OutcomeText<IntakeError>, 5> kTexts{{
    {IntakeError::ReadFailed, "ReadFailed", "standard input could not be read"},
    {IntakeError::TooLarge, "TooLarge", "standard input holds more than 1 MiB"},
    {IntakeError::NotJson, "NotJson", "the payload is not one JSON text"},
    {IntakeError::NotObject, "NotObject", "the payload is JSON, but not an object"},
    {IntakeError::EventMismatch, "EventMismatch",
     "the opencode payload's \"type\" is missing, not a string, or not the --event value"},
}};
static_assert(in_ordinal_order(kTexts));

}  // namespace

const char* to_string(IntakeError error) { return outcome_text(kTexts, error).name; }
const char* message(IntakeError error) { return outcome_text(kTexts, error).message; }

Result<HookPayload, IntakeError> read_hook_payload(int fd, std::string_view agent, std::string_view event,
                                                   json::ParseOptions parse) {
  // Sized once for the cap and left uninitialised: only the pages the input
  // actually fills are ever touched. (Plain new[] rather than
  // make_unique_for_overwrite, which Xcode's libc++ has only from Xcode 15.)
  std::unique_ptr<char[]> buffer(new char[kReadCapBytes]);
  const auto length = read_all(fd, {buffer.get(), kReadCapBytes});
  if (!length) {
    return fail(IntakeError::ReadFailed,
                describe("reading standard input: ", ErrnoText{length.error_number}));
  }
  if (length.count > kPayloadLimitBytes) {
    return fail(IntakeError::TooLarge,
                describe("standard input holds more than ", kPayloadLimitBytes, " bytes"));
  }

  auto parsed = json::parse({buffer.get(), length.count}, parse);
  if (!parsed.ok()) return fail(IntakeError::NotJson, Detail(parsed.detail()));
  json::Document document = std::move(parsed).value();
  if (!document.root().is_object()) {
    return fail(IntakeError::NotObject,
                describe("the payload is ", json::type_name(document.root().type()), ", not an object"));
  }
  if (auto gate = apply_event_gate(document, agent, event); !gate) return std::move(gate).failure();
  return HookPayload(std::move(buffer), std::move(document));
}

}  // namespace hook::run
