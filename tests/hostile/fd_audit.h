#pragma once

namespace hook::testing {

// Exit status of hook-adapter-fd-audit when a descriptor beyond 0, 1 and 2
// was still open as main returned.
inline constexpr int kLeakStatus = 86;

}  // namespace hook::testing
