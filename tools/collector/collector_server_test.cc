#include "collector/collector_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collector/frame_client.h"
#include "collector/listener.h"
#include "e2e/adapter_harness.h"
#include "support/test_collector.h"

namespace hook::collector {
namespace {

using testing::frame_of;
using testing::FrameClient;

using namespace std::chrono_literals;

// A server on a thread, listening in a fresh private directory, writing to a
// file there; stopped through its stop pipe.
class ServerHarness {
 public:
  explicit ServerHarness(ServerLimits limits = {}, bool unwritable_output = false,
                         FrameHandling handling = FrameHandling::Record) {
    socket_path_ = dir_.file("collector.sock");
    output_path_ = dir_.file("out.jsonl");
    output_.reset(
        ::open(output_path_.c_str(), (unwritable_output ? O_RDONLY : O_WRONLY | O_APPEND) | O_CREAT, 0600));
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    stop_read_.reset(ends[0]);
    stop_write_.reset(ends[1]);
    auto listener = listen_at(socket_path_);
    EXPECT_TRUE(listener);
    server_ = std::make_unique<CollectorServer>(std::move(listener).value(), output_.get(), stop_read_.get(),
                                                limits, handling);
    thread_ = std::thread([this] { result_ = server_->run(); });
  }
  ~ServerHarness() { (void)stop(); }
  const std::string& socket_path() const { return socket_path_; }

  // Stops the loop and waits for it; what it returned.
  Status<ServeError> stop() {
    if (thread_.joinable()) {
      EXPECT_EQ(::write(stop_write_.get(), "x", 1), 1);
      thread_.join();
    }
    return result_;
  }
  // Waits for the loop to end by itself (after a fatal error).
  Status<ServeError> wait_for_end() {
    thread_.join();
    return result_;
  }
  const ServerCounters& counters() const { return server_->counters(); }
  std::string output() const {
    std::string text;
    char buffer[4096];
    const UniqueFd file(::open(output_path_.c_str(), O_RDONLY));
    for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  testing::PrivateDirectory dir_;
  std::string socket_path_;
  std::string output_path_;
  UniqueFd output_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::unique_ptr<CollectorServer> server_;
  std::thread thread_;
  Status<ServeError> result_;
};

const std::string kEnvelope =
    R"({"schema_version":1,"collector_epoch":"e","installation_id":"i","consent_revision":3,)"
    R"("agent_id":"codex","agent_version":"0.166.0","event":{"kind":"tool_started"}})";

TEST(CollectorServer, RecordsOneFramePerConnectionAsOneLineThenAcknowledgesAndCloses) {
  ServerHarness server;
  FrameClient client(server.socket_path());
  ASSERT_TRUE(client.connected());
  // A second frame right behind the first is never read: one frame per
  // connection, closed after its acknowledgement.
  ASSERT_TRUE(client.send(frame_of(kEnvelope) + frame_of(R"({"extra":1})")));
  EXPECT_EQ(client.answered(), true);
  EXPECT_TRUE(client.closed_without_answer()) << "closed after the one acknowledgement";

  // The next frame, on a connection of its own, arriving in pieces.
  FrameClient next(server.socket_path());
  ASSERT_TRUE(next.connected());
  const std::string second = frame_of(R"({"b":"\u00e9 \"q\""})");
  for (std::size_t at = 0; at < second.size(); at += 7) {
    ASSERT_TRUE(next.send(std::string_view(second).substr(at, 7)));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(next.answered(), true);
  EXPECT_TRUE(next.closed_without_answer());

  ASSERT_TRUE(server.stop());
  EXPECT_EQ(server.output(), kEnvelope + "\n" + R"({"b":"\u00e9 \"q\""})" + "\n");
  EXPECT_EQ(server.counters().recorded, 2u);
  EXPECT_EQ(server.counters().acknowledged, 2u);
}

// When every slot is taken, a newcomer closes the connection that has been
// open longest without completing a frame; the others keep waiting.
TEST(CollectorServer, FullSlotsMakeRoomByClosingTheOldestConnection) {
  ServerLimits limits;
  limits.max_connections = 3;
  ServerHarness server(limits);
  std::vector<FrameClient> holders;
  const auto hold_a_slot = [&] {
    holders.emplace_back(server.socket_path());
    ASSERT_TRUE(holders.back().send(std::string("\0", 1)));  // a frame begun, never finished
    std::this_thread::sleep_for(20ms);                       // accepted one by one, in this order
  };
  for (int i = 0; i < 3; ++i) hold_a_slot();
  for (std::size_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    FrameClient adapter(server.socket_path());
    ASSERT_TRUE(adapter.deliver(kEnvelope));
    EXPECT_TRUE(holders[round].closed_without_answer()) << "the oldest made room";
    hold_a_slot();  // every slot taken again
  }
  for (std::size_t i = 2; i < holders.size(); ++i) EXPECT_TRUE(holders[i].still_waiting()) << i;
  ASSERT_TRUE(server.stop());
  EXPECT_EQ(server.counters().evicted, 2u);
  EXPECT_EQ(server.counters().recorded, 2u);
}

TEST(CollectorServer, HostileClientLosesOnlyItsOwnConnection) {
  struct Case {
    const char* name;
    std::string bytes;  // what the hostile client sends
    bool then_close;    // and whether it closes its end afterwards
    std::uint64_t ServerCounters::*counter;
  };
  const Case cases[] = {
      {"length above the limit", frame_of(std::string(16385, ' ')).substr(0, 100), false,
       &ServerCounters::too_large},
      {"largest length", "\xFF\xFF\xFF\xFF", false, &ServerCounters::too_large},
      {"short frame then close", frame_of(kEnvelope).substr(0, 40), true, &ServerCounters::cut_short},
      {"prefix cut short then close", std::string("\0\0", 2), true, &ServerCounters::cut_short},
      {"frame that is not JSON", frame_of("not json"), false, &ServerCounters::refused},
      {"frame that is a JSON array", frame_of("[1]"), false, &ServerCounters::refused},
      {"frame with a raw carriage return", frame_of("{\"k\":\r{\"schema_version\":1}\r}"), false,
       &ServerCounters::refused},
      {"nothing at all", "", false, &ServerCounters::timed_out},
      {"half a frame, then silence", frame_of(kEnvelope).substr(0, 10), false, &ServerCounters::timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness server;

    FrameClient hostile(server.socket_path());
    ASSERT_TRUE(hostile.connected());
    ASSERT_TRUE(c.bytes.empty() || hostile.send(c.bytes));
    if (c.then_close) hostile.close();

    // A well-behaved adapter meanwhile is served at once, not after the
    // hostile client's time limit (1 s): a silent client is still connected
    // when the adapter has its answer.
    FrameClient adapter(server.socket_path());
    ASSERT_TRUE(adapter.connected());
    ASSERT_TRUE(adapter.send(frame_of(kEnvelope)));
    EXPECT_EQ(adapter.answered(), true);
    adapter.close();
    if (c.counter == &ServerCounters::timed_out) {
      EXPECT_TRUE(hostile.still_waiting());
    }

    if (!c.then_close) {
      EXPECT_TRUE(hostile.closed_without_answer());
    }
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(server.output(), kEnvelope + "\n") << "only the adapter's envelope is recorded";
    EXPECT_EQ(server.counters().*c.counter, 1u);
    EXPECT_EQ(server.counters().recorded, 1u);
  }
}

// The benchmark fast path answers every complete frame, whatever it holds,
// and writes nothing (here it is even handed a writable output to prove it);
// a frame that never completes is still not answered.
TEST(CollectorServer, UncheckedHandlingAcknowledgesEveryCompleteFrameAndWritesNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool acknowledged;
    std::uint64_t ServerCounters::*counter;  // the one counter at 1, beside `accepted`
  };
  const Case cases[] = {
      {"an envelope", frame_of(kEnvelope), true, &ServerCounters::acknowledged},
      {"a frame that is not JSON", frame_of("not json"), true, &ServerCounters::acknowledged},
      {"a JSON array", frame_of("[1]"), true, &ServerCounters::acknowledged},
      {"a raw line feed", frame_of("{\"k\":\n1}"), true, &ServerCounters::acknowledged},
      {"an empty frame", frame_of(""), true, &ServerCounters::acknowledged},
      {"the longest frame", frame_of(std::string(wire::kFrameLimit, 'x')), true,
       &ServerCounters::acknowledged},
      {"a frame cut short", frame_of(kEnvelope).substr(0, 40), false, &ServerCounters::cut_short},
      {"a prefix cut short", std::string("\0\0", 2), false, &ServerCounters::cut_short},
      {"a length above the limit", frame_of(std::string(wire::kFrameLimit + 1, 'x')), false,
       &ServerCounters::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness server(ServerLimits{}, /*unwritable_output=*/false, FrameHandling::AcknowledgeUnchecked);
    FrameClient client(server.socket_path());
    ASSERT_TRUE(client.connected());
    // Most of the oversized frame may be refused once the collector has
    // closed on its prefix.
    (void)client.send(c.bytes);
    ASSERT_TRUE(client.finish_sending());
    if (c.acknowledged) {
      EXPECT_TRUE(client.answered());
    } else {
      EXPECT_TRUE(client.closed_without_answer());
    }
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(server.output(), "");
    const ServerCounters& counters = server.counters();
    EXPECT_EQ(counters.accepted, 1u);
    EXPECT_EQ(counters.*c.counter, 1u);
    EXPECT_EQ(counters.acknowledged, c.acknowledged ? 1u : 0u);
    EXPECT_EQ(counters.recorded, 0u);
    EXPECT_EQ(counters.refused, 0u);
  }
}

// A client of our own user whose process ended before the collector took
// its connection fails the peer check like a stranger, but it is counted as
// what it is.
TEST(CollectorServer, ClientGoneBeforeAcceptIsNotCountedAsAnotherUser) {
  testing::PrivateDirectory dir;
  const std::string socket_path = dir.file("collector.sock");
  auto listener = listen_at(socket_path);
  ASSERT_TRUE(listener);
  // Connects while nobody accepts yet, and ends; reaped, it is gone from the
  // process table before the server ever looks.
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::_exit(connected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd stop_read(ends[0]);
  const UniqueFd stop_write(ends[1]);
  const UniqueFd output(::open(dir.file("out.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  CollectorServer server(std::move(listener).value(), output.get(), stop_read.get());
  std::thread loop([&] { (void)server.run(); });
  {
    // Accepted after the gone client's connection, which is then settled.
    FrameClient adapter(socket_path);
    EXPECT_TRUE(adapter.deliver(kEnvelope));
  }
  ASSERT_EQ(::write(stop_write.get(), "x", 1), 1);
  loop.join();
  EXPECT_EQ(server.counters().accepted, 2u);
  EXPECT_EQ(server.counters().vanished, 1u);
  EXPECT_EQ(server.counters().foreign, 0u);
  EXPECT_EQ(server.counters().recorded, 1u);
}

TEST(CollectorServer, StopsOnItsStopDescriptorWithConnectionsOpen) {
  ServerHarness server;
  FrameClient idle(server.socket_path());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(idle.send(std::string("\0", 1)));
  EXPECT_TRUE(server.stop());
  EXPECT_TRUE(idle.closed_without_answer()) << "the loop closed the connection on its way out";
}

TEST(CollectorServer, OutputFailureEndsTheLoopWithoutAcknowledging) {
  ServerHarness server(ServerLimits{}, /*unwritable_output=*/true);
  FrameClient client(server.socket_path());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(frame_of(kEnvelope)));
  const auto result = server.wait_for_end();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ServeError::Output);
  EXPECT_TRUE(client.closed_without_answer());
  EXPECT_EQ(server.counters().acknowledged, 0u);
}

}  // namespace
}  // namespace hook::collector
