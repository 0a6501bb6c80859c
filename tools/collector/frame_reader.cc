/*
 * Bytes pass through a small state machine: consume() fills the prefix, checks the length it
 * gives, then fills the body, and halts at FrameReady or TooLarge. next() leaves FrameReady;
 * nothing leaves TooLarge.
 */
#include "collector/frame_reader.h"

#include <algorithm>

#include "wire/coding.h"

namespace hook::collector {

FrameReader::FrameReader(std::size_t limit) : limit_(limit) {}

std::size_t FrameReader::consume(std::string_view bytes) {
  std::size_t taken = 0;
  while (state_ == State::NeedMore && taken < bytes.size()) {
    if (prefix_used_ < kPrefixBytes) {
      prefix_[prefix_used_++] = bytes[taken++];
      if (prefix_used_ < kPrefixBytes) continue;
      const std::uint32_t length = wire::decode_length(prefix_.data());
      if (length > limit_) {
        state_ = State::TooLarge;
        break;
      }
      expected_ = length;
      body_.clear();
      body_.reserve(expected_);
    } else {
      // With 300 bytes expected, 296 held and 10 on offer, this takes 4 and leaves 6 to the
      // caller.
      const std::size_t wanted = std::min(expected_ - body_.size(), bytes.size() - taken);
      body_.insert(body_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                   bytes.begin() + static_cast<std::ptrdiff_t>(taken + wanted));
      taken += wanted;
    }
    // Checked right after the prefix too, so a length of 0 is ready without another byte.
    if (prefix_used_ == kPrefixBytes && body_.size() == expected_) state_ = State::FrameReady;
  }
  return taken;
}

void FrameReader::next() {
  if (state_ != State::FrameReady) return;
  state_ = State::NeedMore;
  prefix_used_ = 0;
  expected_ = 0;
  body_.clear();
}

}  // namespace hook::collector
