// Writes a benchmark payload to standard output: write_payload SIZE [KIND],
// SIZE in bytes, KIND one of hook (the default), source, json, cjk (see
// payloads.h).

#include <unistd.h>

#include <charconv>
#include <cstring>

#include "payloads.h"

int main(int argc, char** argv) {
  std::size_t size = 0;
  if (argc < 2 || argc > 3 ||
      std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), size).ec != std::errc{} || size < 2048) {
    return 2;
  }
  const std::string payload = hook::bench::make_payload(argc == 3 ? argv[2] : "hook", size);
  if (payload.empty()) return 2;
  std::size_t written = 0;
  while (written < payload.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, payload.data() + written, payload.size() - written);
    if (n <= 0) return 1;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}
