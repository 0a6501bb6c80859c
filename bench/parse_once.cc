// One adapter-like intake in a fresh process: read standard input into one
// buffer of 1 MiB + 1 bytes, parse it, measure its compact length and print
// that length. Run it under `/usr/bin/time -f %R` to count the minor page
// faults that a real run pays for its payload.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "json/reader.h"
#include "json/writer.h"

int main() {
  constexpr std::size_t kCapacity = (std::size_t{1} << 20) + 1;
  // Not value-initialised: only the pages that the input fills get touched.
  const std::unique_ptr<char[]> buffer(new char[kCapacity]);
  std::size_t size = 0;
  while (size < kCapacity) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.get() + size, kCapacity - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    size += static_cast<std::size_t>(got);
  }
  if (size == kCapacity) return 1;  // over the payload limit
  auto doc = hook::json::parse(std::span<char>(buffer.get(), size));
  if (!doc.ok() || !doc->root().is_object()) return 1;
  char text[24];
  char* end = std::to_chars(text, text + sizeof text - 1, hook::json::compact_length(doc->root())).ptr;
  *end++ = '\n';
  return ::write(STDOUT_FILENO, text, static_cast<std::size_t>(end - text)) > 0 ? 0 : 1;
}
