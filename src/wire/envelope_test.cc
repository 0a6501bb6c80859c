/*
 * Checks the envelope's text byte for byte, along with its size limit and its two refusals. Tests
 * start from codex_envelope, change one field where needed, and encode the result; the last test
 * builds its own envelope around a bad event. The string fields are views, so a string put into
 * one must live until the envelope has been encoded.
 */
#include "wire/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/value.h"

namespace hook::wire {
namespace {

// A small codex event object, members inserted in declaration order; the
// document keeps them in key order, which is the order on the wire.
struct CodexEvent {
  json::Document doc;
  CodexEvent() {
    const json::NodeId object = doc.add_object();
    doc.set_member(object, "schema_version", doc.add_unsigned(1));
    doc.set_member(object, "agent", doc.add_string("codex"));
    doc.set_member(object, "adapter_version", doc.add_string("0.166.0"));
    doc.set_member(object, "kind", doc.add_string("tool_started"));
    doc.set_member(object, "native_session_id", doc.add_string("s-1"));
    doc.set_root(object);
  }
  json::Value value() const { return doc.root(); }
};

// "adapter_version" comes first here though it was inserted third, and "schema_version" comes last
// though it was inserted first, so insertion order reaching the wire would fail the comparison.
constexpr std::string_view kCodexEventText =
    R"({"adapter_version":"0.166.0","agent":"codex","kind":"tool_started",)"
    R"("native_session_id":"s-1","schema_version":1})";

Envelope codex_envelope(const CodexEvent& event) {
  return Envelope{.collector_epoch = "epoch-7",
                  .installation_id = "inst",
                  .consent_revision = 42,
                  .agent_id = "codex",
                  .agent_version = "0.166.0",
                  .event = event.value()};
}

// For envelopes that must be accepted. `out` starts empty, so its final size is the envelope's own
// length, and a miscount in envelope_length shows up for every text encoded through this helper.
std::string encode(const Envelope& envelope) {
  std::string out;
  EXPECT_TRUE(encode_envelope(envelope, out).ok());
  EXPECT_EQ(out.size(), envelope_length(envelope));
  return out;
}

TEST(Envelope, MembersInFixedOrderAndEventInKeyOrder) {
  CodexEvent event;
  EXPECT_EQ(encode(codex_envelope(event)),
            std::string(R"({"schema_version":1,"collector_epoch":"epoch-7","installation_id":"inst",)"
                        R"("consent_revision":42,"agent_id":"codex","agent_version":"0.166.0",)"
                        R"("event":)") +
                std::string(kCodexEventText) + "}");
}

TEST(Envelope, AppendsToWhatTheBufferHolds) {
  CodexEvent event;
  std::string out = "head";
  ASSERT_TRUE(encode_envelope(codex_envelope(event), out).ok());
  // Five characters cover the old "head" and the envelope's opening brace, so neither a separator
  // nor an overwrite could pass.
  EXPECT_EQ(out.substr(0, 5), "head{");
  EXPECT_EQ(out.size(), 4 + envelope_length(codex_envelope(event)));
}

TEST(Envelope, EscapesStringsByteForByte) {
  struct Case {
    const char* name;
    std::string installation;
    std::string written;
  };
  // The 0x01 row splits its literal because a hex escape takes in every hex digit that follows:
  // "\x01b" would be the single byte 0x1b. The 0x00 row gives its length, 3, to keep what follows
  // the NUL.
  const Case cases[] = {
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"line feed", "a\nb", R"("a\nb")"},
      {"short escapes", "\b\t\f\r", R"("\b\t\f\r")"},
      {"byte 0x01",
       std::string("a\x01"
                   "b"),
       R"("a\u0001b")"},
      {"byte 0x1f", "a\x1f", R"("a\u001f")"},
      {"byte 0x00", std::string("a\0b", 3), R"("a\u0000b")"},
      {"solidus unchanged", "a/b", R"("a/b")"},
      {"0x7f unchanged", "a\x7f", "\"a\x7f\""},
      {"e-acute unchanged", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"empty", "", R"("")"},
  };
  CodexEvent event;
  for (const Case& c : cases) {
    Envelope envelope = codex_envelope(event);
    envelope.installation_id = c.installation;
    const std::string text = encode(envelope);
    // Searching with the neighbouring member names attached pins both ends of the value, so a
    // stray byte before or after it would not match.
    EXPECT_NE(text.find(",\"installation_id\":" + c.written + ",\"consent_revision\":"), std::string::npos)
        << c.name << ": " << text;
  }
}

TEST(Envelope, RevisionAsPlainDecimal) {
  struct Case {
    std::uint64_t revision;
    const char* written;
  };
  // Zero must still give one digit, and the last row has 20, the longest a 64-bit value can have.
  const Case cases[] = {
      {0, "0"},
      {10, "10"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  CodexEvent event;
  for (const Case& c : cases) {
    Envelope envelope = codex_envelope(event);
    envelope.consent_revision = c.revision;
    const std::string text = encode(envelope);
    EXPECT_NE(text.find(std::string(",\"consent_revision\":") + c.written + ",\"agent_id\":"),
              std::string::npos)
        << text;
  }
}

// Pads the installation so that the whole text has exactly `size` bytes.
Envelope envelope_of_size(const CodexEvent& event, std::string& padding, std::size_t size) {
  Envelope envelope = codex_envelope(event);
  // With an empty installation, `base` already counts the value's two quotes. Each 'x' needs no
  // escape and so adds exactly one byte. `size` must not be below `base`, or the subtraction
  // wraps.
  envelope.installation_id = "";
  const std::size_t base = envelope_length(envelope);
  padding.assign(size - base, 'x');
  // The envelope only views the padding, so the string belongs to the caller; a local one would be
  // gone once this function returned.
  envelope.installation_id = padding;
  return envelope;
}

TEST(Envelope, FrameLimitIsInclusive) {
  CodexEvent event;
  std::string padding;
  std::string out;
  ASSERT_TRUE(encode_envelope(envelope_of_size(event, padding, kFrameLimit), out).ok());
  EXPECT_EQ(out.size(), kFrameLimit);

  // Text already in the buffer shows that the refusal comes before the first append. The next call
  // refills `padding`, which is possible because the envelope that viewed it before has already
  // been encoded.
  out = "kept";
  auto refused = encode_envelope(envelope_of_size(event, padding, kFrameLimit + 1), out);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CollectorFailure::TooLarge);
  EXPECT_EQ(out, "kept");
}

TEST(Envelope, EscapingCountsTowardsTheLimit) {
  // 4096 control bytes pass the command line's value limit but grow sixfold.
  CodexEvent event;
  const std::string controls(4096, '\x01');
  Envelope envelope = codex_envelope(event);
  envelope.installation_id = controls;
  EXPECT_GT(envelope_length(envelope), 6 * 4096);
  std::string out;
  auto refused = encode_envelope(envelope, out);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CollectorFailure::TooLarge);
  EXPECT_TRUE(out.empty());
}

TEST(Envelope, EventMustBeAnObject) {
  json::Document doc;
  // A string root keeps the envelope far below the frame limit, so only the type check can refuse
  // it.
  doc.set_root(doc.add_string("not an object"));
  Envelope envelope{.collector_epoch = "e",
                    .installation_id = "i",
                    .consent_revision = 1,
                    .agent_id = "codex",
                    .agent_version = "0.166.0",
                    .event = doc.root()};
  std::string out;
  auto refused = encode_envelope(envelope, out);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CollectorFailure::Malformed);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace hook::wire
