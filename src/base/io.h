#pragma once

// Whole reads and writes on a descriptor, with the one rule for signals: a
// call that a signal interrupted before it moved a byte (EINTR) is repeated
// with the same arguments; every other failure ends the loop at once.

#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>

namespace hook {

// How far a loop got. `count` bytes moved in every case; ok() when it ended
// as asked (end of input or a full buffer for a read, every byte for a
// write). On failure `error_number` is the errno of the failing call, or 0
// when a write or send accepted no bytes.
struct IoResult {
  std::size_t count = 0;
  bool failed = false;
  int error_number = 0;
  bool ok() const { return !failed; }
  explicit operator bool() const { return ok(); }
};

// Reads until end of input or until `buffer` is full.
IoResult read_all(int fd, std::span<char> buffer);

// Writes every byte of `bytes` with as many write(2) calls as it takes.
IoResult write_all(int fd, std::string_view bytes);

// The same with send(2) and `flags`, for sockets.
IoResult send_all(int socket, std::string_view bytes, int flags);

// Repeats a single system call while a signal interrupts it: `call` returns
// a negative value with errno EINTR for that.
template <typename Call>
auto retry_on_interrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace hook
