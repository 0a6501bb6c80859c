#include "endpoint/descriptor_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "endpoint/private_directory.h"

namespace hook::endpoint {
namespace {

constexpr mode_t kGroupAndOtherBits = 077;
// One byte past the limit, so that a file longer than its metadata said is
// noticed.
constexpr std::size_t kReadLimit = kMaxDescriptorBytes + 1;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

Result<std::string, CollectorFailure> canonical_path(const std::string& directory) {
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(directory.c_str(), nullptr));
  if (!resolved) return fail(CollectorFailure::Unsafe);
  return std::string(resolved.get());
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer;
// with it the open returns at once and the type test refuses the FIFO. It
// changes nothing for the regular file that passes that test.
Result<UniqueFd, CollectorFailure> open_descriptor_file(std::string_view path) {
  const auto c_string = c_path(path);
  if (!c_string) return fail(CollectorFailure::Io);
  int fd;
  do {
    fd = ::open(c_string->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(CollectorFailure::Io);
  return UniqueFd(fd);
}

// The tests are made on the open file, so they apply to exactly what is read.
Result<std::size_t, CollectorFailure> check_open_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(CollectorFailure::Unsafe);
  if (!S_ISREG(info.st_mode)) return fail(CollectorFailure::Unsafe);
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxDescriptorBytes) {
    return fail(CollectorFailure::Unsafe);
  }
  if ((info.st_mode & kGroupAndOtherBits) != 0) return fail(CollectorFailure::Unsafe);
  if (info.st_uid != ::geteuid()) return fail(CollectorFailure::Unsafe);
  return static_cast<std::size_t>(info.st_size);
}

Result<std::string, CollectorFailure> read_descriptor_file(std::string_view path) {
  auto file = open_descriptor_file(path);
  if (!file) return fail(file.error());
  const auto size = check_open_file(file->get());
  if (!size) return fail(size.error());
  return read_descriptor_bytes(file->get(), size.value());
}

// The read buffer lives only as long as this call: the descriptor owns copies
// of its strings.
Result<EndpointDescriptor, CollectorFailure> read_and_parse(std::string_view path) {
  auto bytes = read_descriptor_file(path);
  if (!bytes) return fail(bytes.error());
  return parse_endpoint_descriptor(bytes.value());
}

Status<CollectorFailure> check_values(const EndpointDescriptor& descriptor,
                                      std::string_view canonical_directory) {
  if (descriptor.schema_version != kDescriptorSchemaVersion) {
    return fail(CollectorFailure::Untrusted);
  }
  if (descriptor.namespace_digest != directory_digest(canonical_directory).view()) {
    return fail(CollectorFailure::Untrusted);
  }
  if (descriptor.owner_uid != ::geteuid()) return fail(CollectorFailure::Untrusted);
  return {};
}

}  // namespace

// A file of the size its metadata gave is read without growing the buffer
// and without touching pages it does not need.
Result<std::string, CollectorFailure> read_descriptor_bytes(int fd, std::size_t expected_size) {
  std::string buffer(std::min(expected_size, kMaxDescriptorBytes) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == buffer.size()) {
      if (used >= kReadLimit) break;
      buffer.resize(std::min(kReadLimit, buffer.size() * 2));
    }
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CollectorFailure::Io);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxDescriptorBytes) return fail(CollectorFailure::TooLarge);
  buffer.resize(used);
  return buffer;
}

Result<EndpointDescriptor, CollectorFailure> load_endpoint_descriptor(std::string_view endpoint_path) {
  const auto directory = parent_directory(endpoint_path);
  if (!directory) return fail(CollectorFailure::Unsafe);
  if (!require_private_directory(*directory)) return fail(CollectorFailure::Unsafe);
  const auto canonical_directory = canonical_path(*directory);
  if (!canonical_directory) return fail(canonical_directory.error());

  auto descriptor = read_and_parse(endpoint_path);
  if (!descriptor) return fail(descriptor.error());

  if (auto values = check_values(descriptor.value(), canonical_directory.value()); !values) {
    return fail(values.error());
  }
  return descriptor;
}

}  // namespace hook::endpoint
