/*
 * Calls listen_at on real socket paths in the fixture's directory and checks the results through
 * returned errors, descriptor flags, client connections and the file left at the path. Nothing
 * here accepts a connection: a connect succeeds once the kernel queues it on the listening socket,
 * so one thread can play both sides. A listener lives as long as its result object, so the inner
 * scopes decide when it closes.
 */
#include "collector/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "endpoint/collector_connection.h"
#include "endpoint/platform.h"
#include "support/test_collector.h"

namespace hook::collector {
namespace {

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.file("collector.sock"); }

  bool can_connect() const {
    auto socket = endpoint::open_stream_socket();
    const auto address = endpoint::make_socket_address(path_);
    return socket && address &&
           ::connect(socket->get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) ==
               0;
  }

  testing::PrivateDirectory dir_;
  std::string path_;
};

TEST_F(ListenerTest, ListensNonblockingAndCloseOnExec) {
  auto listener = listen_at(path_);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(::fcntl(listener->get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(listener->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(can_connect());
}

TEST_F(ListenerTest, ReplacesTheSocketFileOfACollectorThatIsGone) {
  {
    auto killed = listen_at(path_);
    ASSERT_TRUE(killed);
  }  // closed without removing its file, as after SIGKILL
  // The socket file is still there, but with its listener closed a connect is refused. In this
  // state listen_at's own probe fails too, so it unlinks the file and binds anew.
  ASSERT_FALSE(can_connect());
  auto listener = listen_at(path_);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(can_connect());
}

TEST_F(ListenerTest, NeverTakesOverALiveCollectorOrAnotherKindOfFile) {
  {
    auto live = listen_at(path_);
    ASSERT_TRUE(live);
    const auto second = listen_at(path_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ListenError::InUse);
    EXPECT_TRUE(can_connect()) << "the live collector keeps its socket";
  }
  // Closing `live` left its socket file at the path, and the open below cannot turn a socket into
  // a regular file.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  const UniqueFd file(::open(path_.c_str(), O_CREAT | O_WRONLY, 0600));
  const auto over_file = listen_at(path_);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error(), ListenError::NotASocket);
  struct stat status {};
  EXPECT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode)) << "the file is left alone";
}

TEST_F(ListenerTest, RefusesAPathNoAdapterCouldReach) {
  // The 1 is for the slash: a 20-byte directory path leaves 82 letters, and 20 + 1 + 82 = 103.
  const std::string at_limit = dir_.file(std::string(103 - dir_.path().size() - 1, 's'));
  ASSERT_EQ(at_limit.size(), 103u);
  EXPECT_TRUE(listen_at(at_limit));
  const auto too_long = listen_at(at_limit + "s");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), ListenError::BadPath);
}

}  // namespace
}  // namespace hook::collector
