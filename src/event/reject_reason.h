#pragma once

// Why normalisation or validation refused an event. Never leaves the process:
// the adapter only tells acceptance from refusal; the diagnostic twin names it.

#include <cstdint>

namespace hook::event {

enum class RejectReason : std::uint8_t {
  UnsupportedAgent = 0,
  InvalidEvent = 1,
  InvalidIdentifier = 2,
  PayloadTooLarge = 3,
  EventTooLarge = 4,
};

// Acceptance is held outside the range of the reasons.
inline constexpr std::uint8_t kAccepted = 8;

const char* to_string(RejectReason reason);
const char* message(RejectReason reason);

}  // namespace hook::event
