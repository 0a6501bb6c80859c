// The descriptor reader on arbitrary bytes: accepting or refusing must never
// crash, leak or read outside the input, and refusal is always Malformed.
// Whatever is accepted must write back, in the collector's own form, to a
// text that reads again to the same descriptor.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "endpoint/descriptor_writer.h"
#include "endpoint/endpoint_descriptor.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hook::endpoint;
  // The reader decodes in place; give it an exactly sized copy.
  const std::unique_ptr<char[]> buffer(new char[size]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  auto descriptor = parse_endpoint_descriptor(std::span<char>(buffer.get(), size));
  if (!descriptor.ok()) {
    require(descriptor.error() == hook::CollectorFailure::Malformed);
    return 0;
  }

  std::string text = format_endpoint_descriptor(descriptor.value());
  auto again = parse_endpoint_descriptor(text);
  require(again.ok());
  require(again.value() == descriptor.value());
  return 0;
}
