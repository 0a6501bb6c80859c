#pragma once

// One table per outcome enumeration: each code's name, as the code spells it
// and hook-adapter-check prints it, and one sentence saying what it means.
// Tables list the codes in ordinal order from their first; a value outside
// the table (a code a caller made up) reads as "?".

#include <array>
#include <cstddef>

namespace hook {

template <typename E>
struct OutcomeText {
  E code;
  const char* name;
  const char* message;
};

template <typename E>
inline constexpr OutcomeText<E> kUnknownOutcome{E{}, "?", "an outcome this program does not know"};

template <typename E, std::size_t N>
constexpr const OutcomeText<E>& outcome_text(const std::array<OutcomeText<E>, N>& table, E code) {
  const auto index = static_cast<std::size_t>(code) - static_cast<std::size_t>(table[0].code);
  return index < N ? table[index] : kUnknownOutcome<E>;
}

// For a static_assert beside each table: every entry at its ordinal.
template <typename E, std::size_t N>
constexpr bool in_ordinal_order(const std::array<OutcomeText<E>, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].code) != static_cast<std::size_t>(table[0].code) + i) {
      return false;
    }
  }
  return true;
}

}  // namespace hook
