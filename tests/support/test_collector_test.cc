/*
 * Checks a collector test double over real Unix sockets, with a hand-written client on the other
 * end. Each test starts a TestCollector, sends raw bytes with send_raw, usually framed by frame,
 * and then compares the collector's records with what went out. Where an answer matters, answer
 * and closed_by_collector read the client's side. The client is closed before the records are
 * compared, because the tests wait for the connection to end first.
 */
#include "support/test_collector.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/fds.h"
#include "endpoint/collector_connection.h"

namespace hook::testing {
namespace {

// A plain client: connects and sends `bytes`, with a receive limit so a
// missing answer shows as a timeout.
UniqueFd send_raw(const TestCollector& collector, std::string_view bytes) {
  UniqueFd socket = unix_stream_socket();
  auto address = endpoint::make_socket_address(collector.socket_path());
  EXPECT_TRUE(address.ok());
  EXPECT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length),
            0);
  // Two seconds: a recv that gets nothing by then returns -1, which ends the loop in answer and
  // makes closed_by_collector say false.
  const timeval limit{2, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // With MSG_NOSIGNAL a collector that has already closed gives a failed expectation, not a
  // SIGPIPE that kills the test run.
  EXPECT_EQ(::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  return socket;
}

// Puts the payload's length in front as four bytes, most significant first: 300 is 0x012C, so the
// prefix is 00 00 01 2C.
std::string frame(std::string_view payload) {
  std::string bytes(4, '\0');
  const auto n = static_cast<std::uint32_t>(payload.size());
  bytes[0] = static_cast<char>(n >> 24);
  bytes[1] = static_cast<char>(n >> 16);
  bytes[2] = static_cast<char>(n >> 8);
  bytes[3] = static_cast<char>(n);
  return bytes.append(payload);
}

// Up to `wanted` bytes of the collector's answer, fewer if it closes first.
std::string answer(int socket, std::size_t wanted) {
  std::string bytes;
  char buffer[64];
  ssize_t n = 1;
  // With `wanted` 0 nothing is received at all. One receive may bring more than `wanted`, so
  // surplus answer bytes already there show up in the comparison.
  while (bytes.size() < wanted && (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool closed_by_collector(int socket) {
  char byte;
  // Only an orderly end gives 0; a timeout (-1) or one more byte (1) counts as still open.
  return ::recv(socket, &byte, 1, 0) == 0;
}

TEST(TestCollector, RepliesAsConfiguredAndRecordsTheFrame) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    CollectorOptions options{};
    std::string expected_answer{};
    bool closes = false;  // the collector ends the connection itself
  };
  // Longer than 255 bytes, so the length needs more than the prefix's last byte.
  const std::string payload(300, 'p');
  const Case cases[] = {
      {.name = "one byte", .options = {}, .expected_answer = "\x06"},
      {.name = "several bytes",
       .options = {.reply = Reply::AcknowledgeSeveral},
       .expected_answer = std::string(kSeveralBytesAnswer)},
      {.name = "closes", .options = {.reply = Reply::CloseWithoutAnswer}, .closes = true},
      {.name = "never answers", .options = {.reply = Reply::NeverAnswer}},
      {.name = "reads slowly", .options = {.read_chunk = 7, .read_pause = 2ms}, .expected_answer = "\x06"},
  };
  for (const Case& c : cases) {
    TestCollector collector(c.options);
    UniqueFd client = send_raw(collector, frame(payload));
    EXPECT_EQ(answer(client.get(), c.expected_answer.size()), c.expected_answer) << c.name;
    if (c.closes) {
      EXPECT_TRUE(closed_by_collector(client.get())) << c.name;
    } else {
      // The collector must leave the connection open here, so this short wait has to run out.
      EXPECT_FALSE(collector.wait_for_ended_connections(1, std::chrono::milliseconds(50))) << c.name;
    }
    client.reset();
    ASSERT_TRUE(collector.wait_for_ended_connections(1)) << c.name;
    EXPECT_EQ(collector.connection_count(), 1u) << c.name;
    EXPECT_EQ(collector.frames(), std::vector<std::string>{payload}) << c.name;
    EXPECT_EQ(collector.received(), std::vector<std::string>{frame(payload)}) << c.name;
  }
}

TEST(TestCollector, RecordsShortFramesAndExtraBytesRaw) {
  TestCollector collector;
  // Five of the seven bytes: the whole prefix and "a". The client closes at once, so the frame
  // stays incomplete.
  send_raw(collector, frame("abc").substr(0, 5)).reset();
  UniqueFd second = send_raw(collector, frame("abc") + "zz");
  EXPECT_EQ(answer(second.get(), 1), "\x06");
  second.reset();
  ASSERT_TRUE(collector.wait_for_ended_connections(2));
  EXPECT_EQ(collector.frames(), std::vector<std::string>{"abc"});
  EXPECT_EQ(collector.received(), (std::vector<std::string>{frame("abc").substr(0, 5), frame("abc") + "zz"}));
}

TEST(TestCollector, CountsAConnectionStillInTheBacklog) {
  TestCollector collector({.reply = Reply::NeverAnswer});
  EXPECT_EQ(collector.connection_count(), 0u);
  // Sends no bytes, and the count is checked without waiting for an accept.
  UniqueFd client = send_raw(collector, "");
  EXPECT_EQ(collector.connection_count(), 1u);
}

TEST(TestCollector, NeverAcceptStillLetsClientsConnect) {
  TestCollector collector({.accept = Accept::Never});
  // Connect and send succeed without an accept: the kernel queues the connection and buffers the
  // bytes.
  UniqueFd client = send_raw(collector, frame("x"));
  EXPECT_EQ(collector.connection_count(), 0u);
}

}  // namespace
}  // namespace hook::testing
