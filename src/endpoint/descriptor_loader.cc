#include "endpoint/descriptor_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/io.h"
#include "base/unique_fd.h"
#include "endpoint/private_directory.h"

namespace hook::endpoint {
namespace {

// One byte past the limit, so that a file longer than its metadata said is
// noticed.
constexpr std::size_t kReadLimit = kMaxDescriptorBytes + 1;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

Result<std::string, CollectorFailure> canonical_path(const std::string& directory) {
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(directory.c_str(), nullptr));
  if (!resolved) {
    return fail(CollectorFailure::Unsafe,
                describe("directory ", directory, " cannot be resolved: ", ErrnoText{errno}));
  }
  return std::string(resolved.get());
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer;
// with it the open returns at once and the type test refuses the FIFO. It
// changes nothing for the regular file that passes that test.
Result<UniqueFd, CollectorFailure> open_descriptor_file(std::string_view path) {
  const auto c_string = c_path(path);
  if (!c_string) return fail(CollectorFailure::Io, describe("file path holds a NUL byte"));
  const int fd = retry_on_interrupt(
      [&] { return ::open(c_string->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    // O_NOFOLLOW's refusal of a final symbolic link.
    if (errno == ELOOP) return fail(CollectorFailure::Io, describe("file ", path, " is a symbolic link"));
    return fail(CollectorFailure::Io, describe("file ", path, " cannot be opened: ", ErrnoText{errno}));
  }
  return UniqueFd(fd);
}

// The tests are made on the open file, so they apply to exactly what is read.
Result<std::size_t, CollectorFailure> check_open_file(int fd, std::string_view path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail(CollectorFailure::Unsafe, describe("file ", path, " cannot be examined: ", ErrnoText{errno}));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(CollectorFailure::Unsafe,
                describe("file ", path, " is ", file_type_name(info.st_mode), ", not a regular file"));
  }
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxDescriptorBytes) {
    return fail(CollectorFailure::Unsafe,
                describe("file ", path, " has ", static_cast<std::uint64_t>(info.st_size),
                         " bytes, more than ", kMaxDescriptorBytes));
  }
  if (auto private_file = require_ours_alone("file ", path, info); !private_file) {
    return std::move(private_file).failure();
  }
  return static_cast<std::size_t>(info.st_size);
}

Result<std::string, CollectorFailure> read_descriptor_file(std::string_view path) {
  auto file = open_descriptor_file(path);
  if (!file) return std::move(file).failure();
  auto size = check_open_file(file->get(), path);
  if (!size) return std::move(size).failure();
  auto bytes = read_descriptor_bytes(file->get(), size.value());
  if (!bytes) return fail(bytes.error(), Detail(bytes.detail()).within(std::string("file ") += path));
  return bytes;
}

// The read buffer lives only as long as this call: the descriptor owns copies
// of its strings.
Result<EndpointDescriptor, CollectorFailure> read_and_parse(std::string_view path) {
  auto bytes = read_descriptor_file(path);
  if (!bytes) return std::move(bytes).failure();
  auto descriptor = parse_endpoint_descriptor(bytes.value());
  if (!descriptor)
    return fail(descriptor.error(), Detail(descriptor.detail()).within(std::string("file ") += path));
  return descriptor;
}

Status<CollectorFailure> check_values(const EndpointDescriptor& descriptor,
                                      std::string_view canonical_directory) {
  if (descriptor.schema_version != kDescriptorSchemaVersion) {
    return fail(CollectorFailure::Untrusted, describe("\"schema_version\" is ", descriptor.schema_version,
                                                      ", not ", kDescriptorSchemaVersion));
  }
  if (const auto digest = directory_digest(canonical_directory);
      descriptor.namespace_digest != digest.view()) {
    // A descriptor copied or moved from the directory it was written for.
    return fail(
        CollectorFailure::Untrusted,
        describe("\"namespace\" does not match its directory ", canonical_directory,
                 " (the descriptor was written for another directory): it holds ",
                 descriptor.namespace_digest.substr(0, 80), ", the directory's digest is ", digest.view()));
  }
  if (descriptor.owner_uid != ::geteuid()) {
    return fail(CollectorFailure::Untrusted, describe("\"owner_uid\" is ", descriptor.owner_uid,
                                                      ", but this user is uid ", std::uint32_t{::geteuid()}));
  }
  return {};
}

}  // namespace

// A file of the size its metadata gave is read without growing the buffer
// and without touching pages it does not need.
Result<std::string, CollectorFailure> read_descriptor_bytes(int fd, std::size_t expected_size) {
  std::string buffer(std::min(expected_size, kMaxDescriptorBytes) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    const IoResult got = read_all(fd, {buffer.data() + used, buffer.size() - used});
    used += got.count;
    if (!got) return fail(CollectorFailure::Io, describe("reading: ", ErrnoText{got.error_number}));
    // Short of a full buffer: the file ended.
    if (used < buffer.size() || used >= kReadLimit) break;
    buffer.resize(std::min(kReadLimit, buffer.size() * 2));
  }
  if (used > kMaxDescriptorBytes) {
    return fail(CollectorFailure::TooLarge,
                describe("it grew past ", kMaxDescriptorBytes, " bytes while read"));
  }
  buffer.resize(used);
  return buffer;
}

Result<EndpointDescriptor, CollectorFailure> load_endpoint_descriptor(std::string_view endpoint_path) {
  const auto directory = parent_directory(endpoint_path);
  if (!directory) {
    return fail(CollectorFailure::Unsafe, describe("the path ", endpoint_path, " names no directory"));
  }
  if (auto is_private = require_private_directory(*directory); !is_private) {
    return std::move(is_private).failure();
  }
  auto canonical_directory = canonical_path(*directory);
  if (!canonical_directory) return std::move(canonical_directory).failure();

  auto descriptor = read_and_parse(endpoint_path);
  if (!descriptor) return std::move(descriptor).failure();

  if (auto values = check_values(descriptor.value(), canonical_directory.value()); !values) {
    return std::move(values).failure();
  }
  return descriptor;
}

}  // namespace hook::endpoint
