// Writes the benchmark payload of the size given as the only argument (in
// bytes) to standard output, for feeding parse_once.

#include <unistd.h>

#include <charconv>
#include <cstring>

#include "payloads.h"

int main(int argc, char** argv) {
  std::size_t size = 0;
  if (argc != 2 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), size).ec != std::errc{} ||
      size < 2048) {
    return 2;
  }
  const std::string payload = hook::bench::make_hook_payload(size);
  std::size_t written = 0;
  while (written < payload.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, payload.data() + written, payload.size() - written);
    if (n <= 0) return 1;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}
