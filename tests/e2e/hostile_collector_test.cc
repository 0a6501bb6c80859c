// Collectors that answer oddly or not at all: the adapter binary always ends
// with exit status 0 and no output, soon, and closes the connection itself.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/adapter_harness.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPayload = R"({"session_id":"c-1"})";
constexpr const char* kEnvelope =
    R"({"schema_version":1,"collector_epoch":"test-epoch","installation_id":"inst-1",)"
    R"("consent_revision":7,"agent_id":"codex","agent_version":"0.166.0","event":)"
    R"({"adapter_version":"0.166.0","agent":"codex","kind":"stop_candidate",)"
    R"("native_session_id":"c-1","schema_version":1}})";

TEST(HostileCollector, AdapterEndsQuietlyWhateverTheAnswer) {
  struct Case {
    const char* name;
    Reply reply;
    std::uint8_t ack_byte;
    bool reads_frame;
  };
  const Case cases[] = {
      {"acknowledges with 0x00", Reply::AcknowledgeOneByte, 0x00, true},
      {"acknowledges with 0xff", Reply::AcknowledgeOneByte, 0xff, true},
      {"answers several bytes", Reply::AcknowledgeSeveral, 0x06, true},
      {"closes without answering", Reply::CloseWithoutAnswer, 0x06, true},
      {"reads slowly", Reply::ReadSlowly, 0x06, true},
      // The adapter, not the collector, ends this connection: after its
      // receive time limit, while the collector still holds its end open.
      {"never answers", Reply::NeverAnswer, 0x06, true},
      {"never accepts", Reply::NeverAccept, 0x06, false},
  };
  for (const Case& c : cases) {
    CollectorOptions collector_options;
    collector_options.reply = c.reply;
    collector_options.ack_byte = c.ack_byte;
    collector_options.collector_epoch = "test-epoch";
    TestCollector collector(collector_options);
    AdapterOptions options;
    options.endpoint = collector.endpoint_path();

    const ChildOutcome outcome = run_adapter(options, kPayload);
    EXPECT_TRUE(outcome.exited_quietly()) << c.name << ": " << describe(outcome);
    EXPECT_LT(outcome.duration, 2s) << c.name << ": " << describe(outcome);
    if (c.reads_frame) {
      ASSERT_TRUE(collector.wait_for_ended_connections(1)) << c.name;
      EXPECT_EQ(collector.received().at(0), frame_of(kEnvelope)) << c.name;
    } else {
      EXPECT_EQ(collector.connection_count(), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace hook::testing
