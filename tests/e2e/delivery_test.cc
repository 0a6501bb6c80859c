// The exact bytes the adapter binary sends to a real collector: the frame
// prefix, the envelope's members in their fixed order, the event's members
// in key order, and the frame limit.

#include <gtest/gtest.h>

#include <string>

#include "e2e/adapter_harness.h"
#include "support/agent_pins.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

// One run of the adapter. The three written fields hold what must appear in the envelope, which
// can differ from what the options pass in: revision "+007" is written as 7, and a quote in the
// installation gains a backslash.
struct DeliveryCase {
  const char* name;
  AdapterOptions options;
  std::string payload;
  std::string installation_written;
  std::string revision_written;
  std::string event_written;
};

// Leaves endpoint empty, since the collector's path is known only once it runs; the loop fills it
// in.
AdapterOptions options(std::string agent, std::string version, std::string event,
                       std::string installation = "inst-1", std::string revision = "7") {
  AdapterOptions o;
  o.agent = std::move(agent);
  o.agent_version = std::move(version);
  o.event = std::move(event);
  o.installation = std::move(installation);
  o.revision = std::move(revision);
  return o;
}

TEST(Delivery, ExactEnvelopeForEveryAgent) {
  const DeliveryCase cases[] = {
      {"claude-code session start with its reason", options("claude-code", pins::kClaudeCode, "SessionStart"),
       R"({"session_id":"s1","source":"resume","hook_event_name":"Other"})", "inst-1", "7",
       R"({"adapter_version":")" + pins::kClaudeCode +
           R"(","agent":"claude-code","kind":"session_started",)"
           R"("native_session_id":"s1","schema_version":1,"session_start_reason":"resume"})"},
      {"claude-code child session tool start", options("claude-code", pins::kClaudeCode, "PreToolUse"),
       R"({"session_id":"s1","agent_id":"a1","tool_input":{"command":"ls"}})", "inst-1", "7",
       R"({"adapter_version":")" + pins::kClaudeCode +
           R"(","agent":"claude-code","child_session":true,)"
           R"("kind":"tool_started","native_session_id":"s1","native_task_id":"a1",)"
           R"("schema_version":1})"},
      {"codex stop, revision 0", options("codex", pins::kCodex, "Stop", "inst-1", "0"),
       R"({"session_id":"c-1","turn_id":"t-9"})", "inst-1", "0",
       R"({"adapter_version":")" + pins::kCodex +
           R"(","agent":"codex","kind":"stop_candidate",)"
           R"("native_session_id":"c-1","native_turn_id":"t-9","schema_version":1})"},
      {"kimi-code numeric turn, largest revision",
       options("kimi-code", pins::kKimiCode, "TurnStarted", "inst-1", "18446744073709551615"),
       R"({"session_id":"k1","turn_id":42,"id":"x1"})", "inst-1", "18446744073709551615",
       R"({"adapter_version":")" + pins::kKimiCode +
           R"(","agent":"kimi-code","kind":"turn_started",)"
           R"("native_request_id":"x1","native_session_id":"k1","native_turn_id":"42",)"
           R"("schema_version":1})"},
      {"opencode permission reply", options("opencode", pins::kOpenCode, "permission.replied"),
       R"({"type":"permission.replied","properties":{"sessionID":"s1","requestID":"r1"}})", "inst-1", "7",
       R"({"adapter_version":")" + pins::kOpenCode +
           R"(","agent":"open-code","kind":"permission_resolved",)"
           R"("native_request_id":"r1","native_session_id":"s1","schema_version":1})"},
      {"opencode status by pointer", options("opencode", pins::kOpenCode, "session.status"),
       R"({"type":"session.status","properties":{"sessionID":"s2","status":{"type":"retry"}}})", "inst-1",
       "7",
       R"({"adapter_version":")" + pins::kOpenCode +
           R"(","agent":"open-code","kind":"activity_retrying",)"
           R"("native_session_id":"s2","schema_version":1})"},
      {"installation escaped", options("codex", pins::kCodex, "Stop", "q\"b\\l\nc\x01u\x1f/caf\xC3\xA9\x7f"),
       "{}", "q\\\"b\\\\l\\nc\\u0001u\\u001f/caf\xC3\xA9\x7f", "7",
       R"({"adapter_version":")" + pins::kCodex +
           R"(","agent":"codex","kind":"stop_candidate",)"
           R"("schema_version":1})"},
      {"empty installation, revision with plus and zeros", options("codex", pins::kCodex, "Stop", "", "+007"),
       "{}", "", "7",
       R"({"adapter_version":")" + pins::kCodex +
           R"(","agent":"codex","kind":"stop_candidate",)"
           R"("schema_version":1})"},
      {"installation of 4096 bytes", options("codex", pins::kCodex, "Stop", std::string(4096, 'i')), "{}",
       std::string(4096, 'i'), "7",
       R"({"adapter_version":")" + pins::kCodex +
           R"(","agent":"codex","kind":"stop_candidate",)"
           R"("schema_version":1})"},
  };
  // One collector serves every case, so its lists grow by one per run and delivered is both the
  // expected size and the position of the newest entry.
  TestCollector collector;
  std::size_t delivered = 0;
  for (const DeliveryCase& c : cases) {
    AdapterOptions o = c.options;
    o.endpoint = collector.endpoint_path();
    const ChildOutcome outcome = run_adapter(o, c.payload);
    EXPECT_TRUE(outcome.exited_quietly()) << c.name << ": " << describe(outcome);
    ++delivered;
    // Waits for the connection to end before reading, so the comparison sees the whole frame and
    // not a part of it.
    ASSERT_TRUE(collector.wait_for_ended_connections(delivered)) << c.name;
    ASSERT_EQ(collector.received().size(), delivered) << c.name;
    // The envelope's agent_id is the command line's name, while the event has its own spelling:
    // "opencode" outside, "open-code" inside.
    EXPECT_EQ(collector.received().back(),
              frame_of(envelope_text(collector.descriptor().collector_epoch, c.installation_written,
                                     c.revision_written, c.options.agent, c.options.agent_version,
                                     c.event_written)))
        << c.name;
  }
}

TEST(Delivery, CollectorEpochIsCopiedVerbatim) {
  CollectorOptions collector_options;
  // Holds a quote, a line feed and a two-byte UTF-8 letter. The value is kept, but its JSON form
  // is not the raw bytes: the expected text below has the quote and line feed escaped and the
  // letter as it is.
  collector_options.collector_epoch = "ep\"och\n\xC3\xA9";
  TestCollector collector(collector_options);
  AdapterOptions o;
  o.endpoint = collector.endpoint_path();
  // With the default options and an empty object as payload, the event holds no native
  // identifiers, and the epoch is the only unusual part of the envelope.
  const ChildOutcome outcome = run_adapter(o, "{}");
  EXPECT_TRUE(outcome.exited_quietly()) << describe(outcome);
  ASSERT_TRUE(collector.wait_for_ended_connections(1));
  EXPECT_EQ(collector.received().at(0),
            frame_of(envelope_text("ep\\\"och\\n\xC3\xA9", "inst-1", "7", "codex", pins::kCodex,
                                   R"({"adapter_version":")" + pins::kCodex +
                                       R"(","agent":"codex",)"
                                       R"("kind":"stop_candidate","schema_version":1})")));
}

TEST(Delivery, FrameLimitOnTheWire) {
  // The installation pads the envelope text to an exact size: each byte 0x01
  // is written as six bytes, each 'x' as one.
  const std::string event = R"({"adapter_version":")" + pins::kCodex +
                            R"(","agent":"codex","kind":"stop_candidate","schema_version":1})";
  TestCollector collector;
  // The epoch counts towards the text's size, so it is read from the running collector before the
  // padding is worked out.
  const std::string epoch = collector.descriptor().collector_epoch;
  // Measured with an empty installation, so the rest of the target size is exactly the
  // installation's written length.
  const std::size_t base = envelope_text(epoch, "", "7", "codex", pins::kCodex, event).size();

  struct Case {
    std::size_t text_size;
    bool sent;
  };
  // The last size that is sent and the first that is not, one byte apart.
  const Case cases[] = {{16384, true}, {16385, false}};
  std::size_t connections = 0;
  for (const Case& c : cases) {
    // Needs text_size to be at least base, as the unsigned subtraction would wrap otherwise.
    const std::size_t pad = c.text_size - base;
    // A pad of 16100, for example, gives 2683 control bytes (16098 written) and 2 plain ones, 2685
    // bytes of installation in all. The sixfold growth is what lets a short option value fill the
    // frame.
    const std::size_t controls = pad / 6;
    const std::size_t plain = pad % 6;
    // Keeps the installation within 4096 bytes, a length the envelope test above shows being
    // delivered, so that the frame's size is what decides the outcome.
    ASSERT_LE(controls + plain, 4096u);
    AdapterOptions o;
    o.endpoint = collector.endpoint_path();
    o.installation = std::string(controls, '\x01') + std::string(plain, 'x');
    std::string written;
    // Repeats the order used for the option, controls first and then the plain bytes; the two
    // strings must describe the same value.
    for (std::size_t i = 0; i < controls; ++i) written += "\\u0001";
    written += std::string(plain, 'x');
    const std::string text = envelope_text(epoch, written, "7", "codex", pins::kCodex, event);
    // Confirms the padding arithmetic before the adapter runs, so a wrong size is not mistaken for
    // a wrong limit.
    ASSERT_EQ(text.size(), c.text_size);

    const ChildOutcome outcome = run_adapter(o, "{}");
    EXPECT_TRUE(outcome.exited_quietly()) << c.text_size << ": " << describe(outcome);
    ++connections;
    // The oversized case is expected to connect as well: the count must reach 2, and its entry is
    // then an empty string.
    ASSERT_TRUE(collector.wait_for_ended_connections(connections)) << c.text_size;
    const std::string received = collector.received().at(connections - 1);
    if (c.sent) {
      // 16384 is 0x4000, hence the bytes 00 00 40 00. The explicit length 4 is needed because the
      // literal starts with a zero byte, at which a plain C string would end.
      EXPECT_EQ(received.substr(0, 4), std::string("\x00\x00\x40\x00", 4));
      EXPECT_EQ(received, frame_of(text));
    } else {
      EXPECT_EQ(received, "") << "an oversized envelope must not be written at all";
    }
  }
}

}  // namespace
}  // namespace hook::testing
