#include "endpoint/descriptor_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/io.h"
#include "base/unique_fd.h"
#include "endpoint/platform.h"
#include "endpoint/private_directory.h"
#include "json/writer.h"

namespace hook::endpoint {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

Result<EndpointDescriptor, CollectorFailure> own_endpoint_descriptor(std::string_view directory,
                                                                     std::string socket_path,
                                                                     std::string collector_epoch) {
  const auto c_directory = c_path(directory);
  if (!c_directory) return fail(CollectorFailure::Unsafe);
  const std::unique_ptr<char, FreeDeleter> canonical(::realpath(c_directory->c_str(), nullptr));
  if (!canonical) return fail(CollectorFailure::Unsafe);

  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto started_at = process_started_at(pid);
  if (!started_at) return fail(started_at.error());

  EndpointDescriptor descriptor;
  descriptor.schema_version = kDescriptorSchemaVersion;
  descriptor.collector_epoch = std::move(collector_epoch);
  descriptor.namespace_digest = std::string(directory_digest(canonical.get()).view());
  descriptor.owner = {pid, started_at.value()};
  descriptor.owner_uid = ::geteuid();
  descriptor.socket_path = std::move(socket_path);
  return descriptor;
}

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
  if (!target || !directory) return fail(CollectorFailure::Io);
  std::string temporary = (directory->empty() ? std::string(".") : *directory) + "/.endpoint-XXXXXX";
  const UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (!file.valid()) return fail(CollectorFailure::Io);
  const bool written =
      write_all(file.get(), text).ok() && ::fchmod(file.get(), 0600) == 0 && ::fsync(file.get()) == 0;
  if (!written || ::rename(temporary.c_str(), target->c_str()) != 0) {
    ::unlink(temporary.c_str());
    return fail(CollectorFailure::Io);
  }
  return {};
}

}  // namespace hook::endpoint
