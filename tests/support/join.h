#pragma once

// Builds test texts from pieces by appending: g++ 12 at -O3 misreads some
// chains of std::string operator+ as overlapping copies (-Wrestrict).

#include <string>
#include <string_view>

namespace hook::testing {

template <typename... Parts>
std::string join(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

}  // namespace hook::testing
