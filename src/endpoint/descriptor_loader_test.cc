/*
 * Checks how a descriptor file is accepted or refused, from the directory that holds it down to
 * the values inside it. The accepting tests call load_endpoint_descriptor and compare the result
 * with what the collector wrote. The refusals mostly go through connect_collector instead, so that
 * a live collector's connection count of 0 also shows that the loader's failure stopped the
 * connection step. The last two tests feed read_descriptor_bytes an open descriptor directly,
 * because a mismatch between the stated size and the bytes that arrive is hard to stage with a
 * file.
 */
#include "endpoint/descriptor_loader.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/fds.h"
#include "base/io.h"
#include "endpoint/collector_connection.h"
#include "endpoint/descriptor_writer.h"
#include "support/foreign_listener.h"
#include "support/test_collector.h"
#include "support/working_directory.h"

namespace hook::endpoint {
namespace {

using hook::testing::PrivateDirectory;
using hook::testing::ScopedWorkingDirectory;
using hook::testing::TestCollector;
using hook::testing::write_file;

// Refused with `kind` through the whole connection step, and the collector
// proves that nobody connected.
void expect_refused(const TestCollector& collector, const std::string& endpoint, CollectorFailure kind,
                    const char* name) {
  auto link = connect_collector(endpoint);
  // A failed ASSERT leaves this helper but not its caller, so a table of cases runs on to its end.
  ASSERT_FALSE(link.ok()) << name;
  EXPECT_EQ(link.error(), kind) << name << ": " << to_string(link.error());
  EXPECT_EQ(collector.connection_count(), 0u) << name;
}

std::string read_file(const std::string& path) {
  // Twice the descriptor limit is room enough for a single read to fetch a whole descriptor file.
  std::string text(kMaxDescriptorBytes * 2, '\0');
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const ssize_t n = ::read(file.get(), text.data(), text.size());
  // A failed open or read gives -1, which becomes an empty string here instead of a huge unsigned
  // size.
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

TEST(LoadEndpointDescriptor, AcceptsTheCollectorsOwnDescriptor) {
  TestCollector collector;
  auto descriptor = load_endpoint_descriptor(collector.endpoint_path());
  ASSERT_TRUE(descriptor.ok()) << to_string(descriptor.error());
  EXPECT_EQ(descriptor.value(), collector.descriptor());
  EXPECT_EQ(descriptor->collector_epoch, "test-epoch");
}

TEST(LoadEndpointDescriptor, AcceptedLayouts) {
  struct Case {
    const char* name;
    std::function<std::string(TestCollector&)> arrange;  // gives the endpoint path
  };
  // The modes accepted here give nothing to group or others: the sticky and set-group-ID bits on a
  // 0700 directory open it to nobody else, and 0400 still lets the owner read.
  const std::vector<Case> cases = {
      {"file 0400",
       [](TestCollector& c) {
         c.write_descriptor(c.descriptor(), 0400);
         return c.endpoint_path();
       }},
      {"directory 01700",
       [](TestCollector& c) {
         ::chmod(c.directory().c_str(), 01700);
         return c.endpoint_path();
       }},
      {"directory 02700",
       [](TestCollector& c) {
         ::chmod(c.directory().c_str(), 02700);
         return c.endpoint_path();
       }},
      {"16384 bytes padded with whitespace",
       [](TestCollector& c) {
         std::string text = format_endpoint_descriptor(c.descriptor());
         // Whitespace before the JSON brings the file to exactly the limit: a 400-byte text would
         // get 15984 spaces. The size test refuses only what is above 16384.
         text.insert(0, kMaxDescriptorBytes - text.size(), ' ');
         c.write_descriptor_text(text);
         return c.endpoint_path();
       }},
      {"repeated and trailing slashes, dot components",
       [](TestCollector& c) { return c.directory() + "//./endpoint.json"; }},
  };
  for (const auto& c : cases) {
    TestCollector collector;
    const std::string endpoint = c.arrange(collector);
    // Extra slashes and dots in the endpoint path do no harm, because the namespace digest is
    // taken over the resolved directory, where they are gone.
    auto descriptor = load_endpoint_descriptor(endpoint);
    ASSERT_TRUE(descriptor.ok()) << c.name << ": " << to_string(descriptor.error());
    EXPECT_EQ(descriptor.value(), collector.descriptor()) << c.name;
  }
}

TEST(LoadEndpointDescriptor, RefusalsMakeNoConnection) {
  const uid_t other_uid = ::geteuid() + 1;
  struct Case {
    const char* name;
    std::function<std::string(TestCollector&, PrivateDirectory&)> arrange;
    CollectorFailure kind;
  };
  // The returned function runs later, after this call has ended, so it holds the mode by value.
  // The same goes for the two helpers below.
  auto chmod_directory = [](mode_t mode) {
    return [mode](TestCollector& c, PrivateDirectory&) {
      ::chmod(c.directory().c_str(), mode);
      return c.endpoint_path();
    };
  };
  auto file_mode = [](mode_t mode) {
    return [mode](TestCollector& c, PrivateDirectory&) {
      c.write_descriptor(c.descriptor(), mode);
      return c.endpoint_path();
    };
  };
  auto descriptor_with = [](std::function<void(EndpointDescriptor&)> edit) {
    return [edit](TestCollector& c, PrivateDirectory&) {
      EndpointDescriptor descriptor = c.descriptor();
      edit(descriptor);
      c.write_descriptor(descriptor);
      return c.endpoint_path();
    };
  };
  // The expected kind follows the first test that fails: directory, open, metadata, text, then
  // values. A missing file is thus Io while a missing directory is Unsafe. With a trailing slash
  // the directory is still private, but the file cannot be opened under that name, which gives Io.
  const std::vector<Case> cases = {
      {"empty path", [](TestCollector&, PrivateDirectory&) { return std::string(); },
       CollectorFailure::Unsafe},
      {"root alone", [](TestCollector&, PrivateDirectory&) { return std::string("/"); },
       CollectorFailure::Unsafe},
      {"directory 0755", chmod_directory(0755), CollectorFailure::Unsafe},
      {"directory 0750", chmod_directory(0750), CollectorFailure::Unsafe},
      {"directory 0701", chmod_directory(0701), CollectorFailure::Unsafe},
      {"directory 0711", chmod_directory(0711), CollectorFailure::Unsafe},
      {"directory missing",
       [](TestCollector& c, PrivateDirectory&) { return c.directory() + "/none/endpoint.json"; },
       CollectorFailure::Unsafe},
      {"directory is a symbolic link",
       [](TestCollector& c, PrivateDirectory& scratch) {
         // The link's target is the collector's own private directory, so nothing but the link can
         // cause the refusal. EXPECT is used because ASSERT returns without a value and cannot
         // stand in a function that returns a string.
         EXPECT_EQ(::symlink(c.directory().c_str(), scratch.file("link").c_str()), 0);
         return scratch.file("link/endpoint.json");
       },
       CollectorFailure::Unsafe},
      {"file 0640", file_mode(0640), CollectorFailure::Unsafe},
      {"file 0604", file_mode(0604), CollectorFailure::Unsafe},
      {"file 0660", file_mode(0660), CollectorFailure::Unsafe},
      {"file missing", [](TestCollector& c, PrivateDirectory&) { return c.directory() + "/missing.json"; },
       CollectorFailure::Io},
      {"file is a symbolic link to a valid descriptor",
       [](TestCollector& c, PrivateDirectory&) {
         // The valid file stays in place under a new name, and the relative link target is looked
         // up beside the link. O_NOFOLLOW makes the open itself fail, so the kind is Io and not
         // Unsafe.
         const std::string real = c.directory() + "/real.json";
         ::rename(c.endpoint_path().c_str(), real.c_str());
         EXPECT_EQ(::symlink("real.json", c.endpoint_path().c_str()), 0);
         return c.endpoint_path();
       },
       CollectorFailure::Io},
      {"file is a directory",
       [](TestCollector& c, PrivateDirectory&) {
         // A directory can be opened for reading, so this case gets past the open and is refused
         // by the file type test.
         const std::string path = c.directory() + "/sub.json";
         ::mkdir(path.c_str(), 0700);
         return path;
       },
       CollectorFailure::Unsafe},
      {"file named with a trailing slash",
       [](TestCollector& c, PrivateDirectory&) { return c.endpoint_path() + "/"; }, CollectorFailure::Io},
      {"16385 bytes by metadata",
       [](TestCollector& c, PrivateDirectory&) {
         std::string text = format_endpoint_descriptor(c.descriptor());
         // One byte over the limit is already visible in the metadata, so the file is refused as
         // Unsafe before it is read. TooLarge is kept for a file that grows during the read.
         text.insert(0, kMaxDescriptorBytes + 1 - text.size(), ' ');
         c.write_descriptor_text(text);
         return c.endpoint_path();
       },
       CollectorFailure::Unsafe},
      {"empty file",
       [](TestCollector& c, PrivateDirectory&) {
         // A size of 0 passes the metadata test and reads as an empty string, so the parser is the
         // first to refuse it.
         c.write_descriptor_text("");
         return c.endpoint_path();
       },
       CollectorFailure::Malformed},
      {"schema_version 2", descriptor_with([](auto& d) { d.schema_version = 2; }),
       CollectorFailure::Untrusted},
      {"namespace of another directory",
       descriptor_with([](auto& d) { d.namespace_digest = directory_digest("/tmp").view(); }),
       CollectorFailure::Untrusted},
      {"namespace in uppercase", descriptor_with([](auto& d) {
         // The digest is compared byte for byte, so the same hexadecimal value in capitals does
         // not match.
         for (char& digit : d.namespace_digest) digit = static_cast<char>(std::toupper(digit));
       }),
       CollectorFailure::Untrusted},
      {"namespace with a final line feed", descriptor_with([](auto& d) { d.namespace_digest += '\n'; }),
       CollectorFailure::Untrusted},
      {"foreign owner_uid", descriptor_with([other_uid](auto& d) { d.owner_uid = other_uid; }),
       CollectorFailure::Untrusted},
      {"descriptor copied into another private directory",
       [](TestCollector& c, PrivateDirectory& scratch) {
         // The copy is valid in itself, but its digest is that of the collector's directory, not
         // of the directory it now lies in.
         write_file(scratch.file("endpoint.json"), read_file(c.endpoint_path()));
         return scratch.file("endpoint.json");
       },
       CollectorFailure::Untrusted},
  };
  for (const auto& c : cases) {
    TestCollector collector;
    PrivateDirectory scratch;
    const std::string endpoint = c.arrange(collector, scratch);
    expect_refused(collector, endpoint, c.kind, c.name);
  }
}

TEST(LoadEndpointDescriptor, RefusesWhatAnotherUserOwns) {
  if (!hook::testing::ForeignListener::can_switch_user()) GTEST_SKIP() << "needs root";
  {
    TestCollector collector;
    // Root can still open the file after the change, so it is the owner test on the open file that
    // refuses it. Were the open to fail, the kind would be Io.
    ASSERT_EQ(::chown(collector.endpoint_path().c_str(), 65534, 65534), 0);
    expect_refused(collector, collector.endpoint_path(), CollectorFailure::Unsafe, "file");
  }
  {
    TestCollector collector;
    // A second collector is used so that its file still has the right owner and the directory's
    // owner is the only fault.
    ASSERT_EQ(::chown(collector.directory().c_str(), 65534, 65534), 0);
    expect_refused(collector, collector.endpoint_path(), CollectorFailure::Unsafe, "directory");
  }
}

TEST(LoadEndpointDescriptor, BareNameHasNoDirectoryButDotSlashHasOne) {
  TestCollector collector;
  const ScopedWorkingDirectory inside(collector.directory());
  // Both names lead to the same valid file from here. The bare one has no directory part to test
  // and is refused before anything is opened.
  expect_refused(collector, "endpoint.json", CollectorFailure::Unsafe, "bare name");
  auto descriptor = load_endpoint_descriptor("./endpoint.json");
  ASSERT_TRUE(descriptor.ok()) << to_string(descriptor.error());
  EXPECT_EQ(descriptor.value(), collector.descriptor());
}

TEST(LoadEndpointDescriptor, NamespaceIsTakenOverTheResolvedDirectory) {
  // A link above the descriptor's directory is followed, and the digest is
  // that of the real path (the base is itself under a link on macOS, where
  // /tmp leads to /private/tmp).
  PrivateDirectory base;
  ASSERT_EQ(::mkdir(base.file("real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(base.file("real/d").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", base.file("link").c_str()), 0);
  // The link is in the middle of the path and the last directory, d, is a real one. The test for a
  // linked directory looks at that last component, so it passes.
  TestCollector collector({.directory = base.file("link/d")});
  auto descriptor = load_endpoint_descriptor(base.file("link/d/endpoint.json"));
  ASSERT_TRUE(descriptor.ok()) << to_string(descriptor.error());
  char real[PATH_MAX];
  ASSERT_NE(::realpath(base.file("real/d").c_str(), real), nullptr);
  // The expected digest is computed from the path through "real", though the descriptor was
  // written and loaded through "link".
  EXPECT_EQ(descriptor->namespace_digest, directory_digest(real).view());
}

TEST(LoadEndpointDescriptor, FifoIsRefusedAtOnceInsteadOfWaitingForAWriter) {
  TestCollector collector;
  ASSERT_EQ(::unlink(collector.endpoint_path().c_str()), 0);
  ASSERT_EQ(::mkfifo(collector.endpoint_path().c_str(), 0600), 0);
  // The load runs on its own thread so that an open that blocks can be noticed here after two
  // seconds.
  auto pending =
      std::async(std::launch::async, [&] { return load_endpoint_descriptor(collector.endpoint_path()); });
  if (pending.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    // Release the blocked open, so the failure is reported instead of a hang.
    const UniqueFd writer(::open(collector.endpoint_path().c_str(), O_WRONLY | O_NONBLOCK));
    // The wait comes while the writer is still open, since the blocked open needs it to return.
    // The future would also wait for its thread when destroyed.
    pending.wait();
    FAIL() << "opening the descriptor waited for a writer";
  }
  auto descriptor = pending.get();
  ASSERT_FALSE(descriptor.ok());
  // The open succeeded at once, so the refusal comes from the file type test and is Unsafe, not
  // Io.
  EXPECT_EQ(descriptor.error(), CollectorFailure::Unsafe);
}

// A file can grow after its metadata was read; the read notices.
TEST(ReadDescriptorBytes, StopsOnePastTheLimit) {
  struct Case {
    std::size_t written;
    std::size_t expected_size;  // what the metadata said
  };
  // With 16384 bytes and a stated size of 0 the buffer starts at 1 byte and doubles to 16384, then
  // grows to 16385, and the unfilled last byte shows the end. With 100000 bytes and a stated 10 it
  // goes from 11 by doubling to 11264, then to 16385, fills up and stops. With 300 and 300 it
  // holds 301 bytes and never grows.
  for (const Case c : {Case{16384, 0}, Case{16385, 0}, Case{16385, 16384}, Case{100000, 10}, Case{0, 0},
                       Case{300, 300}, Case{300, 16384}}) {
    auto pair = unix_socket_pair();
    ASSERT_TRUE(pair.valid());
    UniqueFd read_end = std::move(pair.first);
    // Sending needs its own thread, because 100000 bytes may not fit the socket's buffer and would
    // block before the read began. The write end moves into that thread, so that its closing after
    // the send gives the reader its end of file.
    std::thread writer([&, write_end = std::move(pair.second)] {
      // Ends early when the reader stops and closes its end.
      (void)send_all(write_end.get(), std::string(c.written, 'x'), MSG_NOSIGNAL);
    });
    auto bytes = read_descriptor_bytes(read_end.get(), c.expected_size);
    if (c.written <= kMaxDescriptorBytes) {
      ASSERT_TRUE(bytes.ok()) << c.written;
      EXPECT_EQ(bytes.value(), std::string(c.written, 'x'));
    } else {
      ASSERT_FALSE(bytes.ok()) << c.written;
      EXPECT_EQ(bytes.error(), CollectorFailure::TooLarge);
    }
    // This must come before the join: a writer still blocked on unread bytes is released only when
    // the read end closes. MSG_NOSIGNAL turns the broken connection into an error instead of a
    // fatal signal.
    read_end.reset();
    writer.join();
  }
}

TEST(ReadDescriptorBytes, ReadErrorIsIo) {
  PrivateDirectory base;
  // A directory opens for reading but refuses the read itself, which gives a read error without
  // any special device.
  const UniqueFd directory(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto bytes = read_descriptor_bytes(directory.get(), 0);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), CollectorFailure::Io);
}

}  // namespace
}  // namespace hook::endpoint
