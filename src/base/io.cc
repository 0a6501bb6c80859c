/*
 * Moves a whole buffer through a descriptor by repeating the system call until the buffer is done,
 * input ends or a call fails. Writes and sends share one loop, and the result keeps the bytes
 * moved before a failure. An empty buffer makes no call and succeeds.
 */
#include "base/io.h"

#include <sys/socket.h>
#include <unistd.h>

namespace hook {
namespace {

// The loop of write_all and send_all: `move` makes one call for the bytes
// left and returns what it returned.
template <typename Move>
IoResult move_all(std::string_view bytes, Move move) {
  IoResult result;
  while (result.count < bytes.size()) {
    // The count stands still during retries, so they offer the same rest: after 4 of 10 bytes, the
    // last 6.
    const ssize_t moved = retry_on_interrupt([&] { return move(bytes.substr(result.count)); });
    if (moved <= 0) {
      result.failed = true;
      // A return of zero sets no errno, so a stale value must not be reported.
      result.error_number = moved < 0 ? errno : 0;
      return result;
    }
    result.count += static_cast<std::size_t>(moved);
  }
  return result;
}

}  // namespace

IoResult read_all(int fd, std::span<char> buffer) {
  IoResult result;
  while (result.count < buffer.size()) {
    const ssize_t got = retry_on_interrupt(
        [&] { return ::read(fd, buffer.data() + result.count, buffer.size() - result.count); });
    // End of input is a success with a short count.
    if (got == 0) break;
    if (got < 0) {
      result.failed = true;
      result.error_number = errno;
      break;
    }
    result.count += static_cast<std::size_t>(got);
  }
  return result;
}

IoResult write_all(int fd, std::string_view bytes) {
  return move_all(bytes, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

IoResult send_all(int socket, std::string_view bytes, int flags) {
  return move_all(bytes, [socket, flags](std::string_view rest) {
    return ::send(socket, rest.data(), rest.size(), flags);
  });
}

}  // namespace hook
