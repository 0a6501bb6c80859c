#pragma once

// Incremental reader of the frames that adapters send: a four-byte length,
// most significant byte first, then that many bytes of JSON text. Bytes go in
// as the socket hands them over, in pieces of any size; complete frames come
// out one at a time. The reader does no I/O and keeps at most one frame, so
// a client that announces a huge length costs nothing beyond the refusal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "wire/coding.h"

namespace hook::collector {

inline constexpr std::size_t kPrefixBytes = wire::kLengthPrefixBytes;

class FrameReader {
 public:
  enum class State : std::uint8_t {
    NeedMore,    // the current frame is not complete yet
    FrameReady,  // frame() holds a complete frame; call next() before consuming more
    TooLarge,    // a length prefix announced more than the limit; the stream is unusable
  };

  explicit FrameReader(std::size_t limit);

  // Takes bytes from the front of `bytes`, at most up to the end of the
  // current frame, and returns how many it took. It stops at a complete frame
  // so that each frame is handled (and answered) before the next one starts;
  // the caller feeds the rest after next(). Takes nothing unless NeedMore.
  std::size_t consume(std::string_view bytes);

  State state() const { return state_; }

  // The complete frame's text, mutable so that it can be parsed in place.
  // Valid while FrameReady, until next().
  std::span<char> frame() { return {body_.data(), body_.size()}; }

  // Drops the ready frame and starts on the next one.
  void next();

  // Whether some bytes of an unfinished frame are held: at end of stream that
  // frame has been cut short.
  bool mid_frame() const { return prefix_used_ > 0 || state_ == State::FrameReady; }

 private:
  std::size_t limit_;
  State state_ = State::NeedMore;
  std::array<char, kPrefixBytes> prefix_{};
  std::size_t prefix_used_ = 0;
  std::size_t expected_ = 0;  // body length announced by the prefix
  std::vector<char> body_;
};

}  // namespace hook::collector
