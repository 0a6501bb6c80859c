/*
 * Draws 16 bytes with getentropy and writes each as two digits, or gives nullopt if the draw
 * fails.
 */
#include "collector/collector_epoch.h"

#include <sys/random.h>  // getentropy, on Linux and macOS alike

#include <array>
#include <cstdint>

namespace hook::collector {

std::optional<std::string> fresh_collector_epoch() {
  std::array<std::uint8_t, 16> random{};
  if (::getentropy(random.data(), random.size()) != 0) return std::nullopt;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string epoch;
  epoch.reserve(random.size() * 2);
  for (const std::uint8_t byte : random) {
    // High half first: 0xA7 becomes "a7".
    epoch.push_back(kDigits[byte >> 4]);
    epoch.push_back(kDigits[byte & 0x0F]);
  }
  return epoch;
}

}  // namespace hook::collector
