#include "wire/frame.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/fds.h"
#include "base/unique_fd.h"
#include "endpoint/collector_connection.h"
#include "json/value.h"
#include "support/test_collector.h"

namespace hook::wire {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  UniqueFd adapter;
  UniqueFd collector;
  SocketPair() {
    auto pair = unix_socket_pair();
    EXPECT_TRUE(pair.valid());
    adapter = std::move(pair.first);
    collector = std::move(pair.second);
  }
};

void set_time_limit(int fd, int option, std::chrono::microseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000000);
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv), 0);
}

void set_buffer(int fd, int option, int bytes) {
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes), 0);
}

// Everything the peer sends until it closes its end.
std::string read_until_closed(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// Everything the peer can read without waiting.
std::string drain(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// An event object with one string member padded so that the envelope text
// has exactly `size` bytes.
struct SizedEnvelope {
  json::Document doc;
  std::string padding;
  Envelope envelope{.collector_epoch = "epoch",
                    .installation_id = "",
                    .consent_revision = 1,
                    .agent_id = "codex",
                    .agent_version = "0.166.0",
                    .event = json::Value(nullptr, 0)};

  explicit SizedEnvelope(std::size_t size) {
    const json::NodeId object = doc.add_object();
    doc.set_member(object, "schema_version", doc.add_unsigned(1));
    doc.set_root(object);
    envelope.event = doc.root();
    padding.assign(size - envelope_length(envelope), 'p');
    envelope.installation_id = padding;
  }

  std::string text() const {
    std::string out;
    EXPECT_TRUE(encode_envelope(envelope, out).ok());
    return out;
  }
};

std::string prefix(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
  return {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
}

// Keeps signalling one thread with SIGUSR1, whose handler does nothing and
// is installed without SA_RESTART, so a blocked send or recv fails with
// EINTR. The handler stays installed afterwards: a signal still in flight
// when the interrupter stops must not meet the default action.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, nullptr);
    thread_ = std::thread([this, target] {
      while (!stop_.load()) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(200us);
      }
    });
  }
  ~Interrupter() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SendEnvelope, PrefixIsBigEndianLength) {
  struct Case {
    std::size_t size;
    std::string prefix;
  };
  const Case cases[] = {
      {300, prefix(0x00, 0x00, 0x01, 0x2C)},
      {kFrameLimit, prefix(0x00, 0x00, 0x40, 0x00)},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    const SizedEnvelope sized(c.size);
    // Read while it is written: a whole frame need not fit in the socket's
    // buffers (8 KiB on macOS).
    std::string received;
    std::thread reader([&] { received = read_until_closed(pair.collector.get()); });
    EXPECT_TRUE(send_envelope(pair.adapter.get(), sized.envelope).ok()) << c.size;
    pair.adapter.reset();
    reader.join();
    EXPECT_EQ(received, c.prefix + sized.text()) << c.size;
  }
}

TEST(SendEnvelope, OversizedWritesNothing) {
  SocketPair pair;
  const SizedEnvelope sized(kFrameLimit + 1);
  auto sent = send_envelope(pair.adapter.get(), sized.envelope);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), CollectorFailure::TooLarge);
  EXPECT_EQ(drain(pair.collector.get()), "");
}

TEST(SendEnvelope, SlowReaderAndSignalsStillGetTheWholeFrame) {
  // Small buffers force many partial sends; the signals make some sends fail
  // with EINTR and cut others short.
  SocketPair pair;
  set_buffer(pair.adapter.get(), SO_SNDBUF, 1024);
  set_buffer(pair.collector.get(), SO_RCVBUF, 1024);
  set_time_limit(pair.adapter.get(), SO_SNDTIMEO, 100ms);
  const SizedEnvelope sized(kFrameLimit);

  std::string received;
  std::thread reader([&] {
    char chunk[300];
    for (;;) {
      const ssize_t n = ::recv(pair.collector.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return;
      received.append(chunk, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(1ms);
    }
  });
  Status<CollectorFailure> sent;
  {
    Interrupter interrupter(::pthread_self());
    sent = send_envelope(pair.adapter.get(), sized.envelope);
  }
  ::shutdown(pair.adapter.get(), SHUT_WR);
  reader.join();
  EXPECT_TRUE(sent.ok());
  EXPECT_EQ(received, prefix(0x00, 0x00, 0x40, 0x00) + sized.text());
}

TEST(SendEnvelope, PeerThatNeverReadsTimesOutAsIo) {
  SocketPair pair;
  set_buffer(pair.adapter.get(), SO_SNDBUF, 1024);
  set_buffer(pair.collector.get(), SO_RCVBUF, 1024);
  set_time_limit(pair.adapter.get(), SO_SNDTIMEO, 100ms);
  const SizedEnvelope sized(kFrameLimit);
  auto sent = send_envelope(pair.adapter.get(), sized.envelope);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), CollectorFailure::Io);
  // The prefix went out before the text stalled.
  EXPECT_EQ(drain(pair.collector.get()).substr(0, 4), prefix(0x00, 0x00, 0x40, 0x00));
}

TEST(SendEnvelope, ClosedPeerIsIoNotADeadProcess) {
  // With SIGPIPE at its default action a send without the no-signal flag
  // would end the test binary here.
  struct sigaction previous {};
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  ::sigaction(SIGPIPE, &deflt, &previous);
  SocketPair pair;
  pair.collector.reset();
  const SizedEnvelope sized(300);
  auto sent = send_envelope(pair.adapter.get(), sized.envelope);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), CollectorFailure::Io);
}

TEST(AwaitAcknowledgement, AnyOneByteAcknowledgesAndNothingMoreIsRead) {
  struct Case {
    const char* name;
    std::string answer;
    bool close_after;
    bool acknowledged;
    std::string left_unread;
  };
  const Case cases[] = {
      {"byte 0x00", std::string(1, '\0'), false, true, ""},
      {"byte 0xff", "\xff", false, true, ""},
      {"several bytes", "abc", false, true, "bc"},
      {"byte then close", "k", true, true, ""},
      {"close without answer", "", true, false, ""},
      {"silence until the time limit", "", false, false, ""},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    set_time_limit(pair.adapter.get(), SO_RCVTIMEO, 100ms);
    if (!c.answer.empty()) {
      ASSERT_EQ(::send(pair.collector.get(), c.answer.data(), c.answer.size(), 0),
                static_cast<ssize_t>(c.answer.size()));
    }
    if (c.close_after) pair.collector.reset();
    EXPECT_EQ(await_acknowledgement(pair.adapter.get()).ok(), c.acknowledged) << c.name;
    EXPECT_EQ(drain(pair.adapter.get()), c.left_unread) << c.name;
  }
}

TEST(AwaitAcknowledgement, SignalsDoNotEndTheWait) {
  SocketPair pair;
  std::thread answer([&] {
    std::this_thread::sleep_for(30ms);
    ASSERT_EQ(::send(pair.collector.get(), "!", 1, 0), 1);
  });
  bool acknowledged = false;
  {
    Interrupter interrupter(::pthread_self());
    acknowledged = await_acknowledgement(pair.adapter.get()).ok();
  }
  answer.join();
  EXPECT_TRUE(acknowledged);
}

TEST(AwaitAcknowledgement, CollectorLinkGivesUpInsteadOfHanging) {
  // The link's own receive limit ends the wait when the collector read the
  // frame but never answers, or never even accepted the connection.
  for (const testing::CollectorOptions& options :
       {testing::CollectorOptions{.reply = testing::Reply::NeverAnswer},
        testing::CollectorOptions{.accept = testing::Accept::Never}}) {
    testing::TestCollector collector(options);
    auto link = endpoint::connect_collector(collector.endpoint_path());
    ASSERT_TRUE(link.ok()) << to_string(link.error());
    const SizedEnvelope sized(300);
    EXPECT_TRUE(send_envelope(link->socket.get(), sized.envelope).ok());
    EXPECT_FALSE(await_acknowledgement(link->socket.get()));
  }
}

}  // namespace
}  // namespace hook::wire
