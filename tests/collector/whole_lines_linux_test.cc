// Whole lines on a full disk: a tmpfs with a size limit, mounted in a mount
// namespace of the test's own (root only), where a write fails part-way
// with ENOSPC once the last page is full.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "collector/collector_process.h"
#include "collector/frame_client.h"
#include "collector/whole_lines.h"
#include "e2e/adapter_harness.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

constexpr std::size_t kDiskBytes = 8192;  // two pages

// Runs `body` on a thread of its own that has a mount namespace of its own,
// with a tmpfs of kDiskBytes mounted at `mount_point`; the processes it
// starts share the namespace, and the mount goes with it. The reason when it
// could not be set up.
std::string on_small_disk(const std::string& mount_point, const std::function<void()>& body) {
  std::string failure;
  std::thread([&] {
    const std::string options = "size=" + std::to_string(kDiskBytes) + ",mode=0700";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      failure = std::strerror(errno);
      return;
    }
    body();
  }).join();
  return failure;
}

// Gives the disk more room (on the thread of on_small_disk).
bool grow_disk(const std::string& mount_point) {
  return ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT, "size=65536,mode=0700") == 0;
}

// Earlier records that fill the disk but for `room` bytes.
std::string records_leaving(std::size_t room) {
  const std::string start = R"({"earlier":")";
  const std::string end = "\"}\n";
  return start + std::string(kDiskBytes - room - start.size() - end.size(), 'x') + end;
}

TEST(WholeLinesOnAFullDisk, AFailedWriteIsCutBackOffTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  PrivateDirectory dir;
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  const std::string earlier = records_leaving(50);
  const std::string failure = on_small_disk(disk, [&] {
    const std::string path = disk + "/out.jsonl";
    write_file(path, earlier);
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const auto appended = collector::append_whole_line(file.get(), codex_stop_envelope() + "\n");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), collector::WholeLineError::WriteFailed);
    EXPECT_EQ(read_file(path), earlier);
  });
  ASSERT_EQ(failure, "");
}

// The collector that meets a full disk stops without acknowledging and
// leaves whole lines; started again, it finds nothing to cut, and once there
// is room the next envelope is a line of its own.
TEST(WholeLinesOnAFullDisk, CollectorStopsWithWholeLinesAndARestartDeliversOnALineOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  PrivateDirectory dir;
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  const std::string earlier = records_leaving(50);
  const std::string failure = on_small_disk(disk, [&] {
    const std::string output = disk + "/out.jsonl";
    write_file(output, earlier);
    {
      CollectorProcess collector(dir.file("collector"), output, dir.file("err.txt"));
      ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
      FrameClient client(collector.socket_path());
      ASSERT_TRUE(client.send(frame_of(codex_stop_envelope())));
      EXPECT_TRUE(client.closed_without_answer());
      EXPECT_EQ(collector.wait_for_exit(), 1);
      EXPECT_NE(collector.stderr_text().find("an envelope could not be written to the output"),
                std::string::npos)
          << collector.stderr_text();
      EXPECT_EQ(read_file(output), earlier) << "no part of the envelope stayed";
    }
    CollectorProcess restarted(dir.file("collector"), output, dir.file("err2.txt"));
    ASSERT_TRUE(restarted.wait_until_published()) << restarted.stderr_text();
    EXPECT_EQ(restarted.stderr_text().find("cut off"), std::string::npos) << restarted.stderr_text();
    ASSERT_TRUE(grow_disk(disk)) << std::strerror(errno);
    FrameClient client(restarted.socket_path());
    EXPECT_TRUE(client.deliver(codex_stop_envelope()));
    EXPECT_EQ(restarted.stop(), 0);
    EXPECT_EQ(read_file(output), earlier + codex_stop_envelope() + "\n");
  });
  ASSERT_EQ(failure, "");
}

}  // namespace
}  // namespace hook::testing
