/*
 * Runs connect_collector against live listeners on real Unix-domain sockets and checks both its
 * result and what the listener saw. The usual path is to take a copy of the running collector's
 * descriptor, change it, write it back and connect through the endpoint path. The collector's
 * connection count then tells how far an attempt got: 0 when the location, address or connect step
 * refused it, 1 when the peer check did. The last test calls make_socket_address directly for its
 * length and NUL rules.
 */
#include "endpoint/collector_connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/fds.h"
#include "endpoint/platform.h"
#include "support/foreign_listener.h"
#include "support/test_collector.h"
#include "support/working_directory.h"

namespace hook::endpoint {
namespace {

using hook::testing::Accept;
using hook::testing::CollectorOptions;
using hook::testing::ForeignListener;
using hook::testing::PrivateDirectory;
using hook::testing::TestCollector;

// A failed ASSERT returns from this helper only, so the calling test carries on with its next
// step. It still keeps error() from being asked of a successful result.
void expect_connect_fails(const std::string& endpoint, CollectorFailure kind) {
  auto link = connect_collector(endpoint);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), kind) << to_string(link.error());
}

TEST(ConnectCollector, ConnectsToTheNamedOwnerWithTimeLimits) {
  TestCollector collector;
  {
    // The inner scope ends the link's life before the wait below. Without it the socket would
    // still be open and the wait for an ended connection could not succeed.
    auto link = connect_collector(collector.endpoint_path());
    ASSERT_TRUE(link.ok()) << to_string(link.error());
    EXPECT_EQ(link->descriptor, collector.descriptor());
    EXPECT_EQ(collector.connection_count(), 1u);

    const int socket = link->socket.get();
    EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
    // The two directions are separate socket options, so a limit set on one alone would leave the
    // other able to block without end.
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      timeval limit{};
      socklen_t length = sizeof limit;
      ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, option, &limit, &length), 0);
      // The limit is split into whole seconds and microseconds: 100 ms is 0 s and 100000 us.
      EXPECT_EQ(limit.tv_sec, 0);
      EXPECT_EQ(limit.tv_usec, 100000);
    }
  }
  // Releasing the link closes the socket; nothing was written on it.
  ASSERT_TRUE(collector.wait_for_ended_connections(1));
  EXPECT_EQ(collector.received(), std::vector<std::string>{""});
}

// The kernel completes a Unix-domain connect once the connection is queued on the listening
// socket. Success here shows that the peer check, too, needs nothing from the collector's accept.
TEST(ConnectCollector, ConnectsWhileTheCollectorHasNotAcceptedYet) {
  TestCollector collector({.accept = Accept::Never});
  auto link = connect_collector(collector.endpoint_path());
  EXPECT_TRUE(link.ok()) << to_string(link.error());
}

TEST(ConnectCollector, RelativeSocketPathIsTakenFromTheWorkingDirectory) {
  TestCollector collector;
  auto descriptor = collector.descriptor();
  // The "./" matters: it gives the path a directory to test, where the bare name "collector.sock"
  // is refused as Unsafe.
  descriptor.socket_path = "./collector.sock";
  collector.write_descriptor(descriptor);
  const hook::testing::ScopedWorkingDirectory inside(collector.directory());
  auto link = connect_collector(collector.endpoint_path());
  EXPECT_TRUE(link.ok()) << to_string(link.error());
}

// The socket directory and address are tested before anything is connected.
TEST(ConnectCollector, SocketLocationRefusalsMakeNoConnection) {
  struct Case {
    const char* name;
    std::string socket_path;  // relative to the collector's directory unless absolute
    CollectorFailure kind;
  };
  PrivateDirectory base;
  ASSERT_EQ(::mkdir(base.file("public").c_str(), 0755), 0);
  // The first five paths fail the directory test. Nothing listens at public/c.sock or none/c.sock,
  // so a connect tried first would give Io instead of Unsafe. The NUL case sits in the private
  // base directory, passes that test and is refused by the address step. Its explicit length of 7
  // keeps the bytes after the NUL, which a plain C string would drop.
  const std::vector<Case> cases = {
      {"directory 0755", base.file("public/c.sock"), CollectorFailure::Unsafe},
      {"no slash at all", "collector.sock", CollectorFailure::Unsafe},
      {"empty", "", CollectorFailure::Unsafe},
      {"root alone", "/", CollectorFailure::Unsafe},
      {"directory missing", base.file("none/c.sock"), CollectorFailure::Unsafe},
      {"NUL byte inside", base.file(std::string("c\0.sock", 7)), CollectorFailure::Io},
  };
  for (const auto& c : cases) {
    // A new collector for each case starts the connection count at 0 again.
    TestCollector collector;
    auto descriptor = collector.descriptor();
    descriptor.socket_path = c.socket_path;
    collector.write_descriptor(descriptor);
    auto link = connect_collector(collector.endpoint_path());
    ASSERT_FALSE(link.ok()) << c.name;
    EXPECT_EQ(link.error(), c.kind) << c.name << ": " << to_string(link.error());
    EXPECT_EQ(collector.connection_count(), 0u) << c.name;
  }
}

TEST(ConnectCollector, SocketDirectoryMustNotBeALink) {
  PrivateDirectory base;
  ASSERT_EQ(::mkdir(base.file("real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", base.file("link").c_str()), 0);
  // The collector listens under the real directory, which is private, and the linked path leads to
  // that same socket. A connect would succeed, so the refusal can only come from the link itself.
  TestCollector collector({.socket_path = base.file("real/c.sock")});
  auto descriptor = collector.descriptor();
  descriptor.socket_path = base.file("link/c.sock");
  collector.write_descriptor(descriptor);
  expect_connect_fails(collector.endpoint_path(), CollectorFailure::Unsafe);
  EXPECT_EQ(collector.connection_count(), 0u);
}

// Builds a private directory chain whose socket paths reach exact lengths.
std::string socket_path_of_length(const PrivateDirectory& base, std::size_t length) {
  // The directory's mkdir result is ignored because the second call with the same base finds it
  // already there.
  const std::string directory = base.file(std::string(40, 'd'));
  ::mkdir(directory.c_str(), 0700);
  // With a 30-byte base path the directory takes 30 + 1 + 40 = 71 bytes, so a length of 103 leaves
  // 103 - 71 - 1 = 31 for the name. The subtraction is unsigned: a length not above the
  // directory's own size would wrap to a huge count.
  const std::size_t name = length - directory.size() - 1;
  return directory + "/" + std::string(name, 's');
}

TEST(ConnectCollector, SocketPathOf103BytesConnectsAnd104DoesNot) {
  PrivateDirectory base;
  // The 42 bytes are the 40-letter directory and the slash on each side of it. A base of 57 bytes,
  // the longest allowed, gives 99 and leaves 4 bytes for the name at length 103.
  ASSERT_LT(base.path().size() + 42, 100u);
  {
    const std::string path = socket_path_of_length(base, 103);
    ASSERT_EQ(path.size(), 103u);
    TestCollector collector({.socket_path = path});
    auto link = connect_collector(collector.endpoint_path());
    EXPECT_TRUE(link.ok()) << to_string(link.error());
  }
  {
    const std::string path = socket_path_of_length(base, 104);
    ASSERT_EQ(path.size(), 104u);
    // Where the path field is longer than 104 bytes, a 104-byte path and its NUL still fit. A
    // collector really listens there, so Io comes from our own limit and not from a missing
    // listener.
    if constexpr (sizeof(sockaddr_un::sun_path) > 104) {
      TestCollector collector({.socket_path = path});  // Linux can bind it
      expect_connect_fails(collector.endpoint_path(), CollectorFailure::Io);
      EXPECT_EQ(collector.connection_count(), 0u);
    } else {
      // macOS cannot bind it at all: the descriptor names it beside a live
      // collector one byte shorter, which is not reached.
      TestCollector collector({.socket_path = path.substr(0, 103)});
      auto descriptor = collector.descriptor();
      descriptor.socket_path = path;
      collector.write_descriptor(descriptor);
      expect_connect_fails(collector.endpoint_path(), CollectorFailure::Io);
      EXPECT_EQ(collector.connection_count(), 0u);
    }
  }
}

TEST(ConnectCollector, NothingListeningIsIo) {
  TestCollector collector;
  auto descriptor = collector.descriptor();
  {
    // A socket file left by a collector that has ended.
    descriptor.socket_path = collector.directory() + "/stale.sock";
    // The socket is bound but never listens, and closing it at the end of the block leaves its
    // file behind. The connect therefore finds a socket file with nobody behind it.
    const UniqueFd stale = unix_stream_socket();
    auto address = make_socket_address(descriptor.socket_path);
    ASSERT_TRUE(address.ok());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);
  }
  collector.write_descriptor(descriptor);
  expect_connect_fails(collector.endpoint_path(), CollectorFailure::Io);

  descriptor.socket_path = collector.directory() + "/missing.sock";
  collector.write_descriptor(descriptor);
  expect_connect_fails(collector.endpoint_path(), CollectorFailure::Io);

  // The descriptor file lies in the same private directory, so the directory test passes and
  // connect itself must refuse a regular file.
  descriptor.socket_path = collector.endpoint_path();  // not a socket
  collector.write_descriptor(descriptor);
  expect_connect_fails(collector.endpoint_path(), CollectorFailure::Io);
  EXPECT_EQ(collector.connection_count(), 0u);
}

// The collector is reached, but it is not the process the descriptor names:
// the connection is closed again without a byte written.
TEST(ConnectCollector, WrongOwnerIsUntrustedAndTheSocketClosed) {
  struct Case {
    const char* name;
    void (*edit)(EndpointDescriptor&);
  };
  // The owner is matched by pid and by start time to the exact microsecond, so one unit either way
  // is as wrong as a value in another unit. Each edited value still loads: pid 0 ends as Untrusted
  // from the peer check, not as Malformed.
  const Case cases[] = {
      {"started_at one microsecond late", [](EndpointDescriptor& d) { d.owner.started_at += 1; }},
      {"started_at one microsecond early", [](EndpointDescriptor& d) { d.owner.started_at -= 1; }},
      {"started_at in milliseconds", [](EndpointDescriptor& d) { d.owner.started_at /= 1000; }},
      {"started_at in seconds", [](EndpointDescriptor& d) { d.owner.started_at /= 1000000; }},
      {"another pid", [](EndpointDescriptor& d) { d.owner.pid += 1; }},
      {"pid 0", [](EndpointDescriptor& d) { d.owner.pid = 0; }},
  };
  for (const auto& c : cases) {
    TestCollector collector;
    auto descriptor = collector.descriptor();
    c.edit(descriptor);
    collector.write_descriptor(descriptor);
    auto link = connect_collector(collector.endpoint_path());
    ASSERT_FALSE(link.ok()) << c.name;
    EXPECT_EQ(link.error(), CollectorFailure::Untrusted) << c.name;
    // The peer can be identified only once connected, so unlike the location refusals this one
    // leaves a count of 1.
    EXPECT_EQ(collector.connection_count(), 1u) << c.name;
    ASSERT_TRUE(collector.wait_for_ended_connections(1)) << c.name << ": socket left open";
    EXPECT_EQ(collector.received(), std::vector<std::string>{""}) << c.name;
  }
}

TEST(ConnectCollector, AnotherProcessOfTheSameUser) {
  TestCollector collector;
  const std::string path = collector.directory() + "/other.sock";
  ForeignListener other(path, ForeignListener::User::Same);
  ASSERT_TRUE(other.ready());
  // The start time is read from the running process, since the test cannot know it in advance.
  const auto other_started_at = process_started_at(static_cast<std::uint32_t>(other.pid()));
  ASSERT_TRUE(other_started_at.ok());

  // Named as ourselves, answered by the other process.
  auto descriptor = collector.descriptor();
  descriptor.socket_path = path;
  collector.write_descriptor(descriptor);
  // Only the socket path was changed, so the owner still names the process behind the first
  // collector.
  expect_connect_fails(collector.endpoint_path(), CollectorFailure::Untrusted);

  // Its pid with a start time one microsecond off.
  descriptor.owner = {static_cast<std::uint32_t>(other.pid()), other_started_at.value() + 1};
  collector.write_descriptor(descriptor);
  expect_connect_fails(collector.endpoint_path(), CollectorFailure::Untrusted);

  // Named exactly, it is the owner.
  descriptor.owner.started_at = other_started_at.value();
  collector.write_descriptor(descriptor);
  // The path is the same as in the two refusals above, so this success shows that they came from
  // the owner fields alone.
  auto link = connect_collector(collector.endpoint_path());
  EXPECT_TRUE(link.ok()) << to_string(link.error());
}

// Everything in the descriptor matches the listening process but its user.
TEST(ConnectCollector, ListenerOfAnotherUserIsUntrusted) {
  if (!ForeignListener::can_switch_user()) GTEST_SKIP() << "needs root to listen as uid 65534";
  for (const auto user : {ForeignListener::User::Nobody, ForeignListener::User::NobodyAfterListening}) {
    TestCollector collector;
    const std::string path = collector.directory() + "/nobody.sock";
    ForeignListener nobody(path, user);
    ASSERT_TRUE(nobody.ready());
    const auto started_at = process_started_at(static_cast<std::uint32_t>(nobody.pid()));
    ASSERT_TRUE(started_at.ok());

    auto descriptor = collector.descriptor();
    descriptor.socket_path = path;
    // owner_uid stays that of our own user, as the loader demands. The descriptor thus passes its
    // value tests and the refusal falls to the check of the connected peer.
    descriptor.owner = {static_cast<std::uint32_t>(nobody.pid()), started_at.value()};
    collector.write_descriptor(descriptor);
    expect_connect_fails(collector.endpoint_path(), CollectorFailure::Untrusted);
  }
}

TEST(MakeSocketAddress, LengthAndNul) {
  auto address = make_socket_address("/tmp/x");
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(std::string(address->address.sun_path), "/tmp/x");
  // "/tmp/x" is 6 bytes and the length counts its terminating NUL as well, hence 7 past the start
  // of the path field.
  EXPECT_EQ(address->length, offsetof(sockaddr_un, sun_path) + 7);
  EXPECT_TRUE(make_socket_address(std::string(103, 'a')).ok());
  EXPECT_FALSE(make_socket_address(std::string(104, 'a')).ok());
  // The explicit length of 7 carries the NUL and the "x" into the string. Without it the argument
  // would be the valid path "/tmp/".
  EXPECT_FALSE(make_socket_address(std::string("/tmp/\0x", 7)).ok());
}

}  // namespace
}  // namespace hook::endpoint
