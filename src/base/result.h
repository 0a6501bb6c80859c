#pragma once

// The one outcome type of the project: a value or a small enumerated error code.
// Nothing crosses a module boundary as an exception; callers test ok() and read
// value() or error().

#include <optional>
#include <type_traits>
#include <utility>

namespace hook {

template <typename E>
struct Failure {
  E code;
};

// Lets `return fail(Code::X);` read naturally in functions returning Result.
template <typename E>
constexpr Failure<E> fail(E code) {
  return Failure<E>{code};
}

template <typename T, typename E>
class [[nodiscard]] Result {
  static_assert(std::is_enum_v<E>, "errors are closed enumerations");

 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure<E> failure) : error_(failure.code) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // Meaningful only when !ok().
  E error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

template <typename E>
class [[nodiscard]] Result<void, E> {
  static_assert(std::is_enum_v<E>, "errors are closed enumerations");

 public:
  Result() = default;
  Result(Failure<E> failure) : failed_(true), error_(failure.code) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

template <typename E>
using Status = Result<void, E>;

}  // namespace hook
