#include "event/canonical_event.h"

#include <charconv>

namespace hook::event {

NativeId NativeId::from_unsigned(std::uint64_t number) {
  NativeId id;
  id.storage_ = Storage::Digits;
  // 20 digits hold every 64-bit value, so to_chars cannot run out of room.
  auto end = std::to_chars(id.digits_.data(), id.digits_.data() + id.digits_.size(), number).ptr;
  id.digit_count_ = static_cast<std::uint8_t>(end - id.digits_.data());
  return id;
}

std::string_view NativeId::text() const {
  switch (storage_) {
    case Storage::Absent: return {};
    case Storage::Borrowed: return borrowed_;
    case Storage::Digits: return {digits_.data(), digit_count_};
  }
  return {};
}

}  // namespace hook::event
