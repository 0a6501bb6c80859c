// The adapter binary in a hostile environment: odd descriptor files, sockets
// in the wrong place, collectors that stall or vanish, standard inputs that
// are huge or never end. Whatever the case, every run ends within the
// watchdog with exit status 0 and no output, sends no frame to a peer it
// must not trust, and leaves no descriptor open beyond 0, 1 and 2.
//
// The table also holds the adapter-level cases of collectors that answer
// oddly, of standard inputs, and of failures after connecting, so that each
// of them gets the same three checks.
//
// Each case is run three times, each time in a freshly built scene:
//   1. the real hook-adapter, while a thread samples /proc/PID/fd: at no
//      sampled instant may more than one descriptor beyond 0, 1 and 2 be open
//      (the descriptor file and the socket are never open together); and
//      where the run waits, it holds exactly what that wait needs, seen at a
//      moment the run is known to be waiting (below);
//   2. hook-adapter-check, the diagnostic twin running the same code, whose
//      one line names the step and the reason the run ended with, so each
//      case proves it was refused by the check it was meant to reach;
//   3. hook-adapter-fd-audit, the adapter's own main with a test-only exit
//      hook that lists /proc/self/fd once main has returned and fails the
//      exit status on any descriptor beyond 0, 1 and 2 (only for runs that
//      end by themselves; a run ended by the watchdog has its descriptors
//      closed by the operating system, and sampling covers what it held).

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "e2e/adapter_harness.h"
#include "endpoint/descriptor_writer.h"
#include "hostile/fd_audit.h"
#include "support/foreign_listener.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using namespace std::chrono_literals;

// Well inside "never hangs", far above a run that the watchdog ends; this
// bounds a stuck run, it does not measure speed.
constexpr auto kRunBound = 2s;

// An installation identifier that makes a large frame: each 0x01 byte is
// written as a six-byte escape, so the envelope text is about 12 KiB.
const std::string kWideInstallation(2000, '\x01');
std::string wide_installation_json() {
  std::string json;
  for (std::size_t i = 0; i < kWideInstallation.size(); ++i) json += "\\u0001";
  return json;
}

// --- the scene a case builds --------------------------------------------------

using FdTable = std::map<int, std::string>;  // descriptor -> what it names
FdTable read_fd_table(pid_t pid);

struct Scene {
  std::unique_ptr<TestCollector> collector;
  AdapterOptions options;
  ChildInput input;
  std::string frame;  // the frame a trusted collector must receive
  std::vector<std::unique_ptr<PrivateDirectory>> directories;
  std::vector<UniqueFd> held;  // connections that fill a listener's backlog
  std::optional<std::pair<std::string, std::string>> bind_mount;  // source onto target
  std::string skip;                                               // why this case cannot be built here
  std::atomic<bool> stop_helper{false};
  std::thread helper;
  // What the peer held when the collector had its whole frame, if the
  // peer still held the connection once that had been read.
  mutable std::mutex waiting_mutex;
  std::optional<FdTable> held_while_answer_due;

  explicit Scene(CollectorOptions collector_options = {}) {
    collector_options.on_frame = [this](int connection) { look_at_waiting_peer(connection); };
    collector = std::make_unique<TestCollector>(collector_options);
    options.endpoint = collector->endpoint_path();
    input.bytes = kCodexStopPayload;
    frame = frame_of(codex_stop_envelope());
  }
  ~Scene() {
    stop_helper = true;
    if (helper.joinable()) helper.join();
    collector.reset();  // its thread may call look_at_waiting_peer until it stops
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // On the collector's thread, once the peer's whole frame is there and
  // before any answer: the peer has nothing left to do but wait for the
  // answer, until its receive limit. Its table counts only if it still
  // holds the connection after the table was read; otherwise the moment
  // was missed (a busy machine) and nothing is recorded.
  void look_at_waiting_peer(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
    FdTable table = read_fd_table(peer.pid);
    pollfd hang_up{connection, POLLRDHUP, 0};
    if (::poll(&hang_up, 1, 0) != 0) return;
    std::lock_guard lock(waiting_mutex);
    held_while_answer_due = std::move(table);
  }
  std::optional<FdTable> answer_due_table() const {
    std::lock_guard lock(waiting_mutex);
    return held_while_answer_due;
  }

  PrivateDirectory& new_directory() {
    directories.push_back(std::make_unique<PrivateDirectory>());
    return *directories.back();
  }
  std::string descriptor_text() const {
    return endpoint::format_endpoint_descriptor(collector->descriptor());
  }
  void use_wide_frame() {
    options.installation = kWideInstallation;
    frame = frame_of(codex_stop_envelope("test-epoch", wide_installation_json()));
  }
};

void replace_with_directory(const std::string& path) {
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
}

// Connects without blocking until the listener refuses more: its backlog
// is then full, and the next blocking connect waits.
void fill_backlog(Scene& scene) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = scene.collector->socket_path();
  std::memcpy(address.sun_path, path.data(), path.size());
  for (int i = 0; i < 4096; ++i) {
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(s.valid());
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      return;
    }
    scene.held.push_back(std::move(s));
  }
  FAIL() << "the listener's backlog never filled";
}

// A procfs file: its metadata says size 0 whatever it holds, so what is read
// differs from what fstat measured, every time. Bound over the descriptor
// file in a mount namespace of the run's own (needs CAP_SYS_ADMIN).
void bind_procfs_file(Scene& scene, const char* source, bool larger_than_limit) {
  if (::geteuid() != 0) {
    scene.skip = "binding a procfs file over the descriptor needs root";
    return;
  }
  struct stat info {};
  if (::stat(source, &info) != 0 || (info.st_mode & 077) != 0 || info.st_size != 0) {
    scene.skip = std::string(source) + " is not a private procfs file here";
    return;
  }
  std::string content;
  {
    const UniqueFd file(::open(source, O_RDONLY | O_CLOEXEC));
    char chunk[4096];
    ssize_t n;
    while (file.valid() && (n = ::read(file.get(), chunk, sizeof chunk)) > 0) {
      content.append(chunk, static_cast<std::size_t>(n));
    }
  }
  if ((content.size() > 16384) != larger_than_limit || content.empty()) {
    scene.skip = std::string(source) + " holds " + std::to_string(content.size()) + " bytes";
    return;
  }
  scene.bind_mount.emplace(source, scene.collector->endpoint_path());
}

// Keeps the descriptor's size swinging between the limit and one byte over
// it (a blank after the object, valid JSON either way) while the run reads
// it: the file grows and shrinks between the measurement and the read.
void swing_descriptor_size(Scene& scene) {
  std::string text = scene.descriptor_text();
  text.resize(16384, ' ');
  scene.collector->write_descriptor_text(text);
  UniqueFd file(::open(scene.collector->endpoint_path().c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  scene.helper = std::thread([&scene, file = std::move(file)] {
    while (!scene.stop_helper) {
      (void)!::pwrite(file.get(), " ", 1, 16384);
      (void)!::ftruncate(file.get(), 16384);
    }
  });
}

// --- what a case expects -----------------------------------------------------

enum class Sees : std::uint8_t {
  Nothing,          // no connection reaches the collector
  EmptyConnection,  // a connection that closes without a byte
  ExactFrame,       // one connection carrying exactly the frame
  FramePrefix,      // exactly the first `mid_frame_bytes` bytes of the frame
  FrameOrNothing,   // a race decides: the exact frame, or no connection
};

// Where the run waits, and how the moment is caught. A moment that was
// missed (the machine too busy to look in time) is not a failure: the run
// is repeated, up to kAttempts times.
enum class Waits : std::uint8_t {
  No,            // nothing to observe beyond the one-descriptor rule
  ReadingInput,  // the last sample, taken while input is awaited, shows 0, 1 and 2 only
  ToConnect,     // the connect cannot complete: a sample shows 0, 1, 2 and exactly one socket
  ForAnswer,     // once the collector has the whole frame, the run holds 0, 1, 2 and
                 // exactly one socket (seen by the collector itself, see Scene)
};
constexpr int kAttempts = 3;

struct Case {
  const char* name;
  CollectorOptions collector{};
  std::function<void(Scene&)> set_up = [](Scene&) {};
  Sees sees = Sees::Nothing;
  Waits waits = Waits::No;
  bool ends_by_watchdog = false;
  // Adapter runs in the one scene of step 1, where a race decides and more
  // runs make the outcome that matters all but certain.
  int runs = 1;
  std::vector<std::string> reports;  // acceptable lines of hook-adapter-check
  LateAnswer late = LateAnswer::None;
};

const std::string kDeadline = ": Deadline (the run did not finish within 250 ms)";
const std::string kDelivered = "delivered and acknowledged";
const std::string kNotAcknowledged = "refused at acknowledgement: NotAcknowledged";
const std::string kSendFailed = "refused at frame send: Io";
std::string connect_refused(const char* reason) {
  return std::string("refused at collector connection: ") + reason;
}

const std::string kRevisionRefused = "refused at consent revision: Malformed";
void set_revision(Scene& s, std::string revision) { s.options.revision = std::move(revision); }

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // The descriptor file.
      {.name = "descriptor_is_a_fifo",
       .set_up =
           [](Scene& s) {
             ASSERT_EQ(::unlink(s.options.endpoint.c_str()), 0);
             ASSERT_EQ(::mkfifo(s.options.endpoint.c_str(), 0600), 0);
           },
       .reports = {connect_refused("Unsafe")}},
      {.name = "descriptor_is_a_symbolic_link",
       .set_up =
           [](Scene& s) {
             const std::string real = s.collector->directory() + "/real.json";
             ASSERT_EQ(::rename(s.options.endpoint.c_str(), real.c_str()), 0);
             ASSERT_EQ(::symlink("real.json", s.options.endpoint.c_str()), 0);
           },
       .reports = {connect_refused("Io")}},
      {.name = "descriptor_is_a_hard_link_from_another_private_directory",
       .set_up =
           [](Scene& s) {
             const std::string other = s.new_directory().file("endpoint.json");
             ASSERT_EQ(::link(s.options.endpoint.c_str(), other.c_str()), 0);
             s.options.endpoint = other;
           },
       .reports = {connect_refused("Untrusted")}},
      {.name = "descriptor_is_a_hard_link_to_another_users_file",
       .set_up =
           [](Scene& s) {
             if (::geteuid() != 0) {
               s.skip = "making another user's file needs root";
               return;
             }
             const std::string foreign = s.collector->directory() + "/foreign.json";
             write_file(foreign, s.descriptor_text());
             ASSERT_EQ(::chown(foreign.c_str(), ForeignListener::kNobody, ForeignListener::kNobody), 0);
             ASSERT_EQ(::unlink(s.options.endpoint.c_str()), 0);
             ASSERT_EQ(::link(foreign.c_str(), s.options.endpoint.c_str()), 0);
           },
       .reports = {connect_refused("Unsafe")}},
      {.name = "descriptor_is_a_directory",
       .set_up = [](Scene& s) { replace_with_directory(s.options.endpoint); },
       .reports = {connect_refused("Unsafe")}},
      {.name = "descriptor_readable_by_others",
       .set_up = [](Scene& s) { s.collector->write_descriptor(s.collector->descriptor(), 0644); },
       .reports = {connect_refused("Unsafe")}},
      {.name = "descriptor_longer_than_measured",
       .set_up = [](Scene& s) { bind_procfs_file(s, "/proc/vmallocinfo", true); },
       .reports = {connect_refused("TooLarge")}},
      {.name = "descriptor_longer_than_measured_within_limit",
       .set_up = [](Scene& s) { bind_procfs_file(s, "/proc/pagetypeinfo", false); },
       .reports = {connect_refused("Malformed")}},
      {.name = "descriptor_size_swings_while_read",
       .set_up = [](Scene& s) { swing_descriptor_size(s); },
       .sees = Sees::FrameOrNothing,
       .reports = {kDelivered, connect_refused("Unsafe"), connect_refused("TooLarge")}},
      {.name = "descriptor_with_nul_inside_a_string",
       .set_up =
           [](Scene& s) {
             std::string text = s.descriptor_text();
             const auto at = text.find("test-epoch");
             ASSERT_NE(at, std::string::npos);
             text.insert(at + 4, 1, '\0');
             s.collector->write_descriptor_text(text);
           },
       .reports = {connect_refused("Malformed")}},
      {.name = "descriptor_with_nul_after_the_object",
       .set_up = [](Scene& s) { s.collector->write_descriptor_text(s.descriptor_text() + '\0'); },
       .reports = {connect_refused("Malformed")}},
      {.name = "descriptor_names_another_process_as_owner",
       .set_up =
           [](Scene& s) {
             endpoint::EndpointDescriptor descriptor = s.collector->descriptor();
             descriptor.owner.pid += 1;
             s.collector->write_descriptor(descriptor);
           },
       .sees = Sees::EmptyConnection,
       .reports = {connect_refused("Untrusted")}},
      {.name = "descriptor_owner_start_time_off_by_one",
       .set_up =
           [](Scene& s) {
             endpoint::EndpointDescriptor descriptor = s.collector->descriptor();
             descriptor.owner.started_at += 1;
             s.collector->write_descriptor(descriptor);
           },
       .sees = Sees::EmptyConnection,
       .reports = {connect_refused("Untrusted")}},

      // The socket's place.
      {.name = "socket_outside_a_private_directory",
       .collector = {.socket_path = "/tmp/hook-hostile-" + std::to_string(::getpid()) + ".sock"},
       .reports = {connect_refused("Unsafe")}},
      {.name = "socket_directory_is_a_symbolic_link",
       .set_up =
           [](Scene& s) {
             // The same listening socket, named through a link to its directory.
             const std::string link = s.new_directory().file("link");
             ASSERT_EQ(::symlink(s.collector->directory().c_str(), link.c_str()), 0);
             endpoint::EndpointDescriptor descriptor = s.collector->descriptor();
             descriptor.socket_path = link + "/collector.sock";
             s.collector->write_descriptor(descriptor);
           },
       .reports = {connect_refused("Unsafe")}},

      // The collector's behaviour.
      {.name = "acknowledges_with_0x00",
       .collector = {.ack_byte = 0x00},
       .sees = Sees::ExactFrame,
       .reports = {kDelivered}},
      {.name = "acknowledges_with_0xff",
       .collector = {.ack_byte = 0xff},
       .sees = Sees::ExactFrame,
       .reports = {kDelivered}},
      {.name = "answers_several_bytes",
       .collector = {.reply = Reply::AcknowledgeSeveral},
       .sees = Sees::ExactFrame,
       .reports = {kDelivered}},
      // Whether the last of 40-odd paced reads and the answer come within
      // the adapter's receive limit is the machine's business.
      {.name = "reads_slowly",
       .collector = {.read_chunk = 7, .read_pause = 2ms},
       .sees = Sees::ExactFrame,
       .reports = {kDelivered, kNotAcknowledged}},
      {.name = "closes_without_answering",
       .collector = {.reply = Reply::CloseWithoutAnswer},
       .sees = Sees::ExactFrame,
       .waits = Waits::ForAnswer,
       .reports = {kNotAcknowledged}},
      // The adapter, not the collector, ends this connection: after its
      // receive limit, while the collector still holds its end open.
      {.name = "reads_but_never_acknowledges",
       .collector = {.reply = Reply::NeverAnswer},
       .sees = Sees::ExactFrame,
       .waits = Waits::ForAnswer,
       .reports = {kNotAcknowledged}},
      // The receive limit is 100 ms; the answers come well before and well
      // after it, so that a busy machine cannot swap the two outcomes.
      {.name = "acknowledges_before_the_receive_limit",
       .collector = {.reply = Reply::AcknowledgeLate, .ack_delay = 20ms},
       .sees = Sees::ExactFrame,
       .waits = Waits::ForAnswer,
       .reports = {kDelivered},
       .late = LateAnswer::Sent},
      {.name = "acknowledges_after_the_receive_limit",
       .collector = {.reply = Reply::AcknowledgeLate, .ack_delay = 200ms},
       .sees = Sees::ExactFrame,
       .waits = Waits::ForAnswer,
       .reports = {kNotAcknowledged},
       .late = LateAnswer::PeerGone},
      // The connection waits in the backlog: the frame goes into the socket
      // buffer and no answer ever comes.
      {.name = "listener_never_accepts",
       .collector = {.accept = Accept::Never},
       .reports = {kNotAcknowledged}},
      {.name = "listener_never_accepts_backlog_full",
       .collector = {.accept = Accept::Never},
       .set_up = [](Scene& s) { fill_backlog(s); },
       .waits = Waits::ToConnect,
       .ends_by_watchdog = true,
       .reports = {"refused at collector connection" + kDeadline}},
      {.name = "accepts_but_never_reads_a_large_frame",
       .collector = {.accept = Accept::NeverRead},
       .set_up = [](Scene& s) { s.use_wide_frame(); },
       .sees = Sees::ExactFrame,
       .waits = Waits::ForAnswer,
       .reports = {kNotAcknowledged}},
      // A write to a connection the collector has closed fails with a broken
      // pipe, which must not end the adapter by SIGPIPE. Whether the close
      // comes before the adapter's send is a race.
      {.name = "closes_at_once",
       .collector = {.accept = Accept::CloseAtOnce},
       .sees = Sees::EmptyConnection,
       .runs = 5,
       .reports = {kSendFailed, kNotAcknowledged}},
      {.name = "closes_mid_frame",
       .collector = {.accept = Accept::CloseMidFrame},
       .set_up = [](Scene& s) { s.use_wide_frame(); },
       .sees = Sees::FramePrefix,
       .reports = {kSendFailed, kNotAcknowledged}},

      // Failures after connecting: the revision is parsed only once the
      // connection stands; the collector sees it close without a byte.
      {.name = "revision_negative",
       .set_up = [](Scene& s) { set_revision(s, "-1"); },
       .sees = Sees::EmptyConnection,
       .reports = {kRevisionRefused}},
      {.name = "revision_with_underscore",
       .set_up = [](Scene& s) { set_revision(s, "1_000"); },
       .sees = Sees::EmptyConnection,
       .reports = {kRevisionRefused}},
      {.name = "revision_empty",
       .set_up = [](Scene& s) { set_revision(s, ""); },
       .sees = Sees::EmptyConnection,
       .reports = {kRevisionRefused}},
      {.name = "revision_above_64_bits",
       .set_up = [](Scene& s) { set_revision(s, "18446744073709551616"); },
       .sees = Sees::EmptyConnection,
       .reports = {kRevisionRefused}},

      // Standard input.
      {.name = "standard_input_of_1_GiB",
       .set_up =
           [](Scene& s) {
             s.input.bytes = std::string(64 * 1024, ' ');
             s.input.repeat = 16 * 1024;
           },
       .reports = {"refused at payload intake: TooLarge"}},
      {.name = "standard_input_closed",
       .set_up = [](Scene& s) { s.input.mode = ChildInput::Mode::Closed; },
       .reports = {"refused at payload intake: NotJson"}},
      // The payload is complete and valid, but the input never ends: only
      // the watchdog can end this run.
      {.name = "standard_input_never_closed",
       .set_up = [](Scene& s) { s.input.mode = ChildInput::Mode::KeptOpen; },
       .waits = Waits::ReadingInput,
       .ends_by_watchdog = true,
       .reports = {"refused at payload intake" + kDeadline}},
  };
  return table;
}

// --- observing the running adapter ------------------------------------------

std::string link_target(const std::string& path) {
  char target[512];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// In sanitizer builds LeakSanitizer walks /proc/PID/task at exit; what it
// opens there is not the run's.
FdTable read_fd_table(pid_t pid) {
  FdTable table;
  const std::string own_tasks = "/proc/" + std::to_string(pid) + "/task";
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    std::string target = link_target(entry.path());
    if (target.empty() || target.rfind(own_tasks, 0) == 0) continue;  // empty: closed meanwhile
    table[fd] = std::move(target);
  }
  return table;
}

std::string describe(const FdTable& table) {
  std::string text;
  for (const auto& [fd, target] : table) text += std::to_string(fd) + "=" + target + " ";
  return text;
}

FdTable beyond_standard(FdTable table) {
  table.erase(table.begin(), table.lower_bound(3));
  return table;
}

// Samples the adapter's descriptor table, keeping each change; only samples
// taken while the process runs the expected program count (the process
// first runs the program that starts it in its own mount namespace).
ChildObserver sample_descriptors(std::vector<FdTable>& samples, std::string program) {
  return [&samples, program = std::move(program)](pid_t pid, const std::atomic<bool>& ended) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    while (!ended) {
      FdTable table = read_fd_table(pid);
      if (!table.empty() && link_target(exe) == program && (samples.empty() || samples.back() != table)) {
        samples.push_back(std::move(table));
      }
      std::this_thread::sleep_for(100us);
    }
  };
}

// Runs `command` in the scene: in a mount namespace of its own when the
// scene binds a file, else directly.
ChildOutcome run_in_scene(const Scene& scene, const std::vector<std::string>& command,
                          const ChildObserver& observer = {}) {
  if (!scene.bind_mount) return run_child(command, scene.input, std::chrono::seconds(10), observer);
  // The namespace belongs to this thread alone and passes to the child it
  // spawns; it disappears with them.
  ChildOutcome outcome;
  std::string failure;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(scene.bind_mount->first.c_str(), scene.bind_mount->second.c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
      failure = std::strerror(errno);
      return;
    }
    outcome = run_child(command, scene.input, std::chrono::seconds(10), observer);
  }).join();
  EXPECT_EQ(failure, "") << "bind " << scene.bind_mount->first;
  return outcome;
}

std::vector<std::string> command_for(const std::string& program, const AdapterOptions& options) {
  std::vector<std::string> command = options.command();
  command[0] = program;
  return command;
}

std::string canonical(const char* path) { return std::filesystem::canonical(path).string(); }

void expect_collector_saw(const Case& c, const Scene& scene) {
  TestCollector& collector = *scene.collector;
  const auto runs = static_cast<std::size_t>(c.runs);
  auto expect_each_run_sent = [&](const std::string& bytes) {
    ASSERT_TRUE(collector.wait_for_ended_connections(runs));
    EXPECT_EQ(collector.received(), std::vector<std::string>(runs, bytes));
  };
  switch (c.sees) {
    case Sees::Nothing: EXPECT_EQ(collector.connection_count(), 0u); break;
    case Sees::EmptyConnection: expect_each_run_sent(""); break;
    case Sees::ExactFrame: expect_each_run_sent(scene.frame); break;
    case Sees::FramePrefix: expect_each_run_sent(scene.frame.substr(0, c.collector.mid_frame_bytes)); break;
    case Sees::FrameOrNothing:
      if (collector.connection_count() != 0) expect_each_run_sent(scene.frame);
      break;
  }
  if (c.late != LateAnswer::None) {
    EXPECT_EQ(collector.late_answers(), std::vector<LateAnswer>(runs, c.late));
  }
}

// What a run may hold at one instant beyond 0, 1 and 2: the descriptor file
// alone; or the socket, and while the peer is verified, one process table
// file beside it. With standard input closed at the start, descriptor 0 is
// missing until the run puts /dev/null in its place.
void expect_at_most_one_open(const std::vector<FdTable>& samples, const std::string& endpoint_file,
                             bool input_closed) {
  for (const FdTable& table : samples) {
    std::size_t sockets = 0;
    std::size_t files = 0;
    bool descriptor_file = false;
    for (const auto& [fd, target] : beyond_standard(table)) {
      const bool socket = target.rfind("socket:", 0) == 0;
      sockets += socket ? 1 : 0;
      files += socket ? 0 : 1;
      descriptor_file = descriptor_file || target == endpoint_file;
    }
    EXPECT_LE(sockets, 1u) << "open together: " << describe(table);
    EXPECT_LE(files, 1u) << "open together: " << describe(table);
    EXPECT_FALSE(descriptor_file && sockets != 0) << "open together: " << describe(table);
    EXPECT_EQ(table.count(1) + table.count(2), 2u) << describe(table);
    EXPECT_TRUE(input_closed || table.count(0) == 1) << describe(table);
  }
}

bool only_a_socket(const FdTable& extra) {
  return extra.size() == 1 && extra.begin()->second.rfind("socket:", 0) == 0;
}

// What the run held beyond 0, 1 and 2 at the moment it was known to wait,
// or nothing when that moment was missed.
std::optional<FdTable> held_while_waiting(const Case& c, const Scene& scene,
                                          const std::vector<FdTable>& samples) {
  switch (c.waits) {
    case Waits::No: return FdTable{};
    case Waits::ReadingInput:
      // The last sample is taken while the run waits for input.
      if (samples.empty()) return std::nullopt;
      return beyond_standard(samples.back());
    case Waits::ToConnect:
      // Once the socket is open the run only waits in its connect.
      for (const FdTable& table : samples) {
        FdTable extra = beyond_standard(table);
        const bool socket = std::any_of(extra.begin(), extra.end(), [](const auto& entry) {
          return entry.second.rfind("socket:", 0) == 0;
        });
        if (socket) return extra;
      }
      return std::nullopt;
    case Waits::ForAnswer:
      if (const auto table = scene.answer_due_table()) return beyond_standard(*table);
      return std::nullopt;
  }
  return std::nullopt;
}

void expect_held_what_the_wait_needs(const Case& c, const FdTable& extra) {
  switch (c.waits) {
    case Waits::No: break;
    case Waits::ReadingInput: EXPECT_TRUE(extra.empty()) << describe(extra); break;
    case Waits::ToConnect:
    case Waits::ForAnswer: EXPECT_TRUE(only_a_socket(extra)) << describe(extra); break;
  }
}

class HostileEnvironment : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HostileEnvironment, EndsQuietlyAndLeavesNothingOpen) {
  const Case& c = cases().at(GetParam());

  // 1. The real adapter, watched while it runs.
  std::vector<FdTable> samples;
  ChildOutcome outcome;
  for (int attempt = 1;; ++attempt) {
    Scene scene(c.collector);
    ASSERT_NO_FATAL_FAILURE(c.set_up(scene));
    if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
    for (int run = 1; run <= c.runs; ++run) {
      samples.clear();
      outcome = run_in_scene(scene, scene.options.command(),
                             sample_descriptors(samples, canonical(HOOK_ADAPTER_PATH)));
      EXPECT_TRUE(outcome.exited_quietly()) << "run " << run << ": " << describe(outcome);
      EXPECT_FALSE(outcome.killed);
      EXPECT_LT(outcome.duration, kRunBound) << describe(outcome);
      if (c.ends_by_watchdog) {
        EXPECT_GE(outcome.duration, 200ms) << describe(outcome);
      }
      if (scene.input.repeat > 1) {
        // At most the limit and one byte are read; the pipe holds a little more.
        EXPECT_LT(outcome.input_written, 2u << 20);
      }
      std::error_code ignored;
      expect_at_most_one_open(samples, std::filesystem::weakly_canonical(scene.options.endpoint, ignored),
                              scene.input.mode == ChildInput::Mode::Closed);
    }
    expect_collector_saw(c, scene);
    const std::optional<FdTable> held = held_while_waiting(c, scene, samples);
    if (held) {
      expect_held_what_the_wait_needs(c, *held);
      break;
    }
    if (attempt == kAttempts) {
      ADD_FAILURE() << "the wait was never caught in " << kAttempts << " runs; " << samples.size()
                    << " samples, last: " << (samples.empty() ? "" : describe(samples.back()));
      break;
    }
  }

  // 2. The diagnostic twin names where the same run ends.
  std::string report;
  {
    Scene scene(c.collector);
    ASSERT_NO_FATAL_FAILURE(c.set_up(scene));
    const ChildOutcome checked = run_in_scene(scene, command_for(HOOK_ADAPTER_CHECK_PATH, scene.options));
    report = checked.out.substr(0, checked.out.find('\n'));
    // On a loaded machine (or under sanitizers) the watchdog may end the
    // twin before the step it names; that run proves nothing either way.
    const bool out_of_time =
        report.size() > kDeadline.size() &&
        report.compare(report.size() - kDeadline.size(), kDeadline.size(), kDeadline) == 0;
    if (!out_of_time || c.ends_by_watchdog) {
      EXPECT_NE(std::find(c.reports.begin(), c.reports.end(), report), c.reports.end()) << describe(checked);
    }
  }

  // 3. The audit build of the same main: nothing open once main returned.
  if (!c.ends_by_watchdog) {
    Scene scene(c.collector);
    ASSERT_NO_FATAL_FAILURE(c.set_up(scene));
    const ChildOutcome audited = run_in_scene(scene, command_for(HOOK_FD_AUDIT_PATH, scene.options));
    EXPECT_TRUE(audited.exited_quietly()) << describe(audited);
  }

  std::printf(
      "[ matrix   ] %-56s exit %d, %4lld ms, %3zu fd samples; %s\n", c.name, outcome.status,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(outcome.duration).count()),
      samples.size(), report.c_str());
}

INSTANTIATE_TEST_SUITE_P(Matrix, HostileEnvironment, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(cases().at(info.param).name);
                         });

}  // namespace
}  // namespace hook::testing
