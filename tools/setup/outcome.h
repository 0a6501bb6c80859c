#pragma once

// The outcome of a hook-adapter-setup operation: a value, or the sentence
// that explains to the user why there is none. Setup talks to people, so its
// refusals are prose rather than the adapter's closed error codes.

#include <optional>
#include <string>
#include <utility>

namespace hook::setup {

struct Refusal {
  std::string why;
};

inline Refusal refuse(std::string why) { return Refusal{std::move(why)}; }

template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}              // NOLINT: implicit by design
  Outcome(Refusal refusal) : why_(std::move(refusal.why)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& why() const { return why_; }

 private:
  std::optional<T> value_;
  std::string why_;
};

struct Done {};

}  // namespace hook::setup
