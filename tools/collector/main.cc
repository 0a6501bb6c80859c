// hook-collector: a local collector for hook adapters. It publishes an
// endpoint descriptor for itself in a private directory, listens on a
// Unix-domain socket there, and writes every envelope it receives, exactly as
// received, as one line to standard output or to a file. SIGINT or SIGTERM
// stop it: descriptor and socket are removed, and it exits 0.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/unique_fd.h"
#include "collector/collector_directory.h"
#include "collector/collector_epoch.h"
#include "collector/collector_options.h"
#include "collector/collector_server.h"
#include "endpoint/descriptor_writer.h"
#include "collector/listener.h"
#include "collector/open_file_limit.h"
#include "collector/stop_signal.h"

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

void print_summary(const ServerCounters& counters) {
  std::fprintf(stderr,
               "hook-collector: stopped; %" PRIu64 " envelopes recorded (%" PRIu64 " acknowledged), "
               "%" PRIu64 " connections; dropped: %" PRIu64 " invalid frames, %" PRIu64
               " oversized lengths, %" PRIu64 " cut short, %" PRIu64 " timed out\n",
               counters.recorded, counters.acknowledged, counters.accepted, counters.refused,
               counters.too_large, counters.cut_short, counters.timed_out);
}

int serve(const CollectorOptions& options) {
  UniqueFd output_file;
  if (options.output) {
    int fd;
    do {
      fd = ::open(options.output->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse("cannot open the output file", *options.output);
    output_file.reset(fd);
  }
  const int output_fd = output_file.valid() ? output_file.get() : STDOUT_FILENO;

  // Before anything is created, so that a stop signal always finds its handler.
  auto stop = install_stop_signals();
  if (!stop) return refuse("cannot install the signal handlers", "pipe or sigaction failed");

  const auto directory = prepare_collector_directory(options.dir);
  if (!directory) return refuse(to_string(directory.error()), options.dir);
  const std::string socket_path = directory.value() + "/collector.sock";
  const std::string endpoint_path = directory.value() + "/endpoint.json";

  auto listener = listen_at(socket_path);
  if (!listener) return refuse(to_string(listener.error()), socket_path);
  const PublishedFile published_socket(socket_path);

  auto epoch = fresh_collector_epoch();
  if (!epoch) return refuse("cannot read the random source", "getentropy failed");
  const auto descriptor = endpoint::own_endpoint_descriptor(directory.value(), socket_path, std::move(*epoch));
  if (!descriptor) return refuse("cannot describe this process", endpoint::to_string(descriptor.error()));
  // Written only once the socket listens: an adapter that finds the
  // descriptor can connect at once.
  if (!endpoint::write_descriptor_file(endpoint_path, endpoint::format_endpoint_descriptor(descriptor.value()))) {
    return refuse("cannot write the endpoint descriptor", endpoint_path);
  }
  const PublishedFile published_descriptor(endpoint_path);
  std::fprintf(stderr, "hook-collector: listening on %s, endpoint descriptor %s\n", socket_path.c_str(),
               endpoint_path.c_str());

  ServerLimits limits;
  limits.max_connections = fit_open_file_limit(limits.max_connections);
  CollectorServer server(std::move(listener).value(), output_fd, stop->get(), limits);
  const auto served = server.run();
  print_summary(server.counters());
  if (!served) return refuse("stopped", to_string(served.error()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const* arguments = argv;
  const auto options = parse_collector_options({arguments, static_cast<std::size_t>(argc)});
  if (!options) {
    std::fprintf(stderr, "hook-collector: %s\n%s", to_string(options.error()), kCollectorUsage);
    return kUsage;
  }
  if (options->help) {
    std::fputs(kCollectorUsage, stdout);
    return 0;
  }
  return serve(options.value());
}
