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
  enum class Sees { WholeFrame, NoConnection };
  struct Case {
    const char* name;
    Reply reply;
    std::uint8_t ack_byte;
    Sees sees;
  };
  const Case cases[] = {
      {"acknowledges with 0x00", Reply::AcknowledgeOneByte, 0x00, Sees::WholeFrame},
      {"acknowledges with 0xff", Reply::AcknowledgeOneByte, 0xff, Sees::WholeFrame},
      {"answers several bytes", Reply::AcknowledgeSeveral, 0x06, Sees::WholeFrame},
      {"closes without answering", Reply::CloseWithoutAnswer, 0x06, Sees::WholeFrame},
      {"reads slowly", Reply::ReadSlowly, 0x06, Sees::WholeFrame},
      // The adapter, not the collector, ends this connection: after its
      // receive time limit, while the collector still holds its end open.
      {"never answers", Reply::NeverAnswer, 0x06, Sees::WholeFrame},
      {"never accepts", Reply::NeverAccept, 0x06, Sees::NoConnection},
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
    switch (c.sees) {
      case Sees::WholeFrame:
        ASSERT_TRUE(collector.wait_for_ended_connections(1)) << c.name;
        EXPECT_EQ(collector.received().at(0), frame_of(kEnvelope)) << c.name;
        break;
      case Sees::NoConnection:
        EXPECT_EQ(collector.connection_count(), 0u) << c.name;
        break;
    }
  }
}

TEST(HostileCollector, ClosingAtOnceNeverKillsTheAdapter) {
  // A write to a connection the collector has closed fails with a broken
  // pipe, which must not end the adapter by SIGPIPE. Whether the close comes
  // before the adapter's send is a race, so a few runs make it all but sure
  // that at least one write meets the closed connection.
  CollectorOptions collector_options;
  collector_options.reply = Reply::CloseAtOnce;
  TestCollector collector(collector_options);
  AdapterOptions options;
  options.endpoint = collector.endpoint_path();
  for (int run = 1; run <= 5; ++run) {
    const ChildOutcome outcome = run_adapter(options, kPayload);
    EXPECT_TRUE(outcome.exited_quietly()) << "run " << run << ": " << describe(outcome);
    ASSERT_TRUE(collector.wait_for_ended_connections(run));
    EXPECT_EQ(collector.received().back(), "");
  }
}

}  // namespace
}  // namespace hook::testing
