// hook-collector: a local collector for hook adapters. It publishes an
// endpoint descriptor for itself in a private directory, listens on a
// Unix-domain socket there, and writes every envelope it receives, exactly as
// received, as one line to standard output or to a file (or, for benchmarks,
// with --output /dev/null, acknowledges every frame unchecked and writes
// nothing). The file holds whole lines only: a last line left unterminated
// by a failed write or a crash is cut off at start. SIGINT or SIGTERM stop
// it: descriptor and socket are removed, and it exits 0.
//
// The listening socket is what adapters trust (they check who owns it), so
// no other process may get hold of it: the collector is not dumpable (on
// Linux another process of the same user can then neither trace it nor copy
// its descriptors with pidfd_getfd), every descriptor it opens is
// close-on-exec, and it never forks.

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/unique_fd.h"
#include "collector/collector_directory.h"
#include "collector/collector_epoch.h"
#include "collector/collector_options.h"
#include "collector/collector_server.h"
#include "collector/instance_lock.h"
#include "collector/listener.h"
#include "collector/open_file_limit.h"
#include "collector/output_file.h"
#include "collector/stop_signal.h"
#include "collector/whole_lines.h"
#include "endpoint/descriptor_writer.h"
#include "wire/envelope.h"

namespace {

using namespace hook;
using namespace hook::collector;

constexpr int kStartFailed = 1;
constexpr int kUsage = 2;

int refuse(const char* what, const std::string& detail) {
  std::fprintf(stderr, "hook-collector: %s: %s\n", what, detail.c_str());
  return kStartFailed;
}

// Removes what this collector published, on every way out once it exists.
class PublishedFile {
 public:
  explicit PublishedFile(std::string path) : path_(std::move(path)) {}
  PublishedFile(const PublishedFile&) = delete;
  PublishedFile& operator=(const PublishedFile&) = delete;
  ~PublishedFile() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

// Linux: no ptrace attach, no pidfd_getfd and no /proc/PID/mem for other
// processes of the same user. (macOS has no per-process equivalent to set;
// its task ports already need the debugging entitlement.)
bool forbid_inspection() {
#if defined(__linux__)
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#else
  return true;
#endif
}

void print_summary(const ServerCounters& counters, FrameHandling handling) {
  if (handling == FrameHandling::AcknowledgeUnchecked) {
    // No frame is parsed, so none is refused as invalid: that count is left out.
    std::fprintf(stderr,
                 "hook-collector: stopped; %" PRIu64
                 " frames acknowledged unchecked (--output /dev/null: nothing parsed or recorded), "
                 "%" PRIu64 " connections; dropped: %" PRIu64 " oversized lengths, %" PRIu64
                 " cut short, %" PRIu64 " timed out, %" PRIu64 " of another user, %" PRIu64
                 " gone before being checked, %" PRIu64 " evicted\n",
                 counters.acknowledged, counters.accepted, counters.too_large, counters.cut_short,
                 counters.timed_out, counters.foreign, counters.vanished, counters.evicted);
    return;
  }
  std::fprintf(stderr,
               "hook-collector: stopped; %" PRIu64 " envelopes recorded (%" PRIu64
               " acknowledged), "
               "%" PRIu64 " connections; dropped: %" PRIu64 " invalid frames, %" PRIu64
               " oversized lengths, %" PRIu64 " cut short, %" PRIu64 " timed out, %" PRIu64
               " of another user, %" PRIu64 " gone before being checked, %" PRIu64 " evicted\n",
               counters.recorded, counters.acknowledged, counters.accepted, counters.refused,
               counters.too_large, counters.cut_short, counters.timed_out, counters.foreign,
               counters.vanished, counters.evicted);
}

// A last line without its line feed was cut short by a failed write or a
// crash; it was never acknowledged (that comes only after the whole line), so
// the adapter counted it as lost. Appended to, it would swallow the next
// envelope: it is cut off, and the cut is logged.
bool end_with_whole_line(int fd, const std::string& path) {
  const auto cut = cut_unterminated_last_line(fd, wire::kFrameLimit);
  if (!cut) {
    refuse(message(cut.error()), path);
    return false;
  }
  if (cut.value() > 0) {
    std::fprintf(stderr,
                 "hook-collector: cut off the unterminated last line of %s (%zu bytes): an envelope whose "
                 "write failed part-way, never acknowledged\n",
                 path.c_str(), cut.value());
  }
  return true;
}

int serve(const CollectorOptions& options) {
  if (!forbid_inspection()) return refuse("cannot make the process non-dumpable", "prctl failed");

  // Before anything is created, so that a stop signal always finds its handler.
  auto stop = install_stop_signals();
  if (!stop) return refuse("cannot install the signal handlers", message(stop.error()));

  const auto directory = prepare_collector_directory(options.dir);
  if (!directory) return refuse(message(directory.error()), options.dir);
  // Held until every file below is removed again (destroyed last).
  const auto lock = InstanceLock::take(directory.value() + "/collector.lock");
  if (!lock) return refuse(message(lock.error()), options.dir);

  const FrameHandling handling =
      options.acknowledge_unchecked ? FrameHandling::AcknowledgeUnchecked : FrameHandling::Record;
  // Unchecked, nothing is written, so /dev/null is never opened (the
  // output-file checks would refuse a device) and there is no output at all.
  UniqueFd output_file;
  int output_fd = -1;
  if (handling == FrameHandling::Record) {
    if (options.output) {
      auto opened = open_output_file(*options.output);
      if (!opened) return refuse(message(opened.error()), *options.output);
      output_file = std::move(opened).value();
      if (!end_with_whole_line(output_file.get(), *options.output)) return kStartFailed;
    }
    output_fd = output_file.valid() ? output_file.get() : STDOUT_FILENO;
  }

  const std::string socket_path = directory.value() + "/collector.sock";
  const std::string endpoint_path = directory.value() + "/endpoint.json";

  auto listener = listen_at(socket_path);
  if (!listener) return refuse(message(listener.error()), socket_path);
  const PublishedFile published_socket(socket_path);

  auto epoch = fresh_collector_epoch();
  if (!epoch) return refuse("cannot read the random source", "getentropy failed");
  const auto descriptor =
      endpoint::own_endpoint_descriptor(directory.value(), socket_path, std::move(*epoch));
  if (!descriptor)
    return refuse("cannot describe this process",
                  descriptor.detail().empty() ? message(descriptor.error()) : descriptor.detail().text());
  // Written only once the socket listens: an adapter that finds the
  // descriptor can connect at once.
  if (!endpoint::write_descriptor_file(endpoint_path,
                                       endpoint::format_endpoint_descriptor(descriptor.value()))) {
    return refuse("cannot write the endpoint descriptor", endpoint_path);
  }
  const PublishedFile published_descriptor(endpoint_path);
  std::fprintf(stderr, "hook-collector: listening on %s, endpoint descriptor %s%s\n", socket_path.c_str(),
               endpoint_path.c_str(),
               handling == FrameHandling::AcknowledgeUnchecked
                   ? "; frames acknowledged unchecked, nothing recorded (--output /dev/null)"
                   : "");

  ServerLimits limits;
  limits.max_connections = fit_open_file_limit(limits.max_connections);
  limits.acknowledgement_delay = options.acknowledgement_delay;
  CollectorServer server(std::move(listener).value(), output_fd, stop->get(), limits, handling);
  const auto served = server.run();
  print_summary(server.counters(), handling);
  if (!served) return refuse("stopped", message(served.error()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const* arguments = argv;
  const auto options = parse_collector_options({arguments, static_cast<std::size_t>(argc)});
  if (!options) {
    std::fprintf(stderr, "hook-collector: %s\n%s", message(options.error()), kCollectorUsage);
    return kUsage;
  }
  if (options->help) {
    std::fputs(kCollectorUsage, stdout);
    return 0;
  }
  return serve(options.value());
}
