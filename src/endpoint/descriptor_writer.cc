/*
 * Describes the running process as an endpoint descriptor, renders a descriptor as one line of
 * JSON, and replaces a file with given text. The functions share no state: the descriptor built
 * first can be formatted, and the resulting text handed to the file writer. Each failure is
 * returned to the caller as a CollectorFailure with a detail, and a failed write removes its
 * temporary file's name.
 */
#include "endpoint/descriptor_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/io.h"
#include "base/unique_fd.h"
#include "endpoint/platform.h"
#include "endpoint/private_directory.h"
#include "json/writer.h"

namespace hook::endpoint {
namespace {

// realpath allocates its result with malloc when given a null buffer, so it must go back through
// free, not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

Result<EndpointDescriptor, CollectorFailure> own_endpoint_descriptor(std::string_view directory,
                                                                     std::string socket_path,
                                                                     std::string collector_epoch) {
  const auto c_directory = c_path(directory);
  if (!c_directory) return fail(CollectorFailure::Unsafe, describe("the directory's path holds a NUL byte"));
  // The digest covers path bytes, so symbolic links, "." and ".." are resolved first: "/tmp/." and
  // "/tmp" then give the same namespace.
  const std::unique_ptr<char, FreeDeleter> canonical(::realpath(c_directory->c_str(), nullptr));
  if (!canonical) {
    return fail(
        CollectorFailure::Unsafe,
        describe("the directory ", directory, " has no canonical path (realpath: ", ErrnoText{errno}, ")"));
  }

  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto started_at = process_started_at(pid);
  if (!started_at) return std::move(started_at).failure();

  EndpointDescriptor descriptor;
  descriptor.schema_version = kDescriptorSchemaVersion;
  descriptor.collector_epoch = std::move(collector_epoch);
  descriptor.namespace_digest = std::string(directory_digest(canonical.get()).view());
  descriptor.owner = {pid, started_at.value()};
  descriptor.owner_uid = ::geteuid();
  descriptor.socket_path = std::move(socket_path);
  return descriptor;
}

// The member names must be those parse_endpoint_descriptor looks up, and exactly six, or it
// refuses the text.
std::string format_endpoint_descriptor(const EndpointDescriptor& descriptor) {
  std::string text = "{\"schema_version\":";
  json::append_unsigned(text, descriptor.schema_version);
  text += ",\"collector_epoch\":";
  json::append_string(text, descriptor.collector_epoch);
  text += ",\"namespace\":";
  json::append_string(text, descriptor.namespace_digest);
  text += ",\"owner\":{\"pid\":";
  json::append_unsigned(text, descriptor.owner.pid);
  text += ",\"started_at\":";
  json::append_unsigned(text, descriptor.owner.started_at);
  text += "},\"owner_uid\":";
  json::append_unsigned(text, descriptor.owner_uid);
  text += ",\"socket_path\":";
  json::append_string(text, descriptor.socket_path);
  text += "}\n";
  return text;
}

Status<CollectorFailure> write_descriptor_file(std::string_view path, std::string_view text) {
  const auto target = c_path(path);
  const auto directory = parent_directory(path);
  if (!target || !directory)
    return fail(CollectorFailure::Io, describe("the path ", path, " is not a file path"));
  // An empty parent becomes ".". mkostemp overwrites the six X's in place, so this string
  // afterwards holds the real name that rename and unlink need.
  std::string temporary = (directory->empty() ? std::string(".") : *directory) + "/.endpoint-XXXXXX";
  const UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (!file.valid()) {
    return fail(CollectorFailure::Io,
                describe("cannot create a temporary file in ", temporary.substr(0, temporary.rfind('/')),
                         ": ", ErrnoText{errno}));
  }
  const char* step = nullptr;
  // The chain stops at the first failing step. fsync comes before rename so that the data is
  // flushed before the final name refers to it.
  if (const IoResult written = write_all(file.get(), text); !written) {
    step = "write";
    errno = written.error_number;
  } else if (::fchmod(file.get(), 0600) != 0) {
    step = "fchmod";
  } else if (::fsync(file.get()) != 0) {
    step = "fsync";
  } else if (::rename(temporary.c_str(), target->c_str()) != 0) {
    step = "rename";
  }
  if (step != nullptr) {
    // Saved first, because unlink may change errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(CollectorFailure::Io,
                describe("cannot publish ", path, " (", step, ": ", ErrnoText{error}, ")"));
  }
  return {};
}

}  // namespace hook::endpoint
