#pragma once

// The one outcome type of the project: a value, or a small enumerated error
// code with a Detail beside it. Nothing crosses a module boundary as an
// exception; callers test ok() and read value() or error(). The code decides
// what happens next; the detail only says where and why, for the diagnostic
// twin (see detail.h).

#include <optional>
#include <type_traits>
#include <utility>

#include "base/detail.h"

namespace hook {

template <typename E>
struct Failure {
  E code;
  Detail detail;
};

// Lets `return fail(Code::X);` read naturally in functions returning Result.
template <typename E>
Failure<E> fail(E code, Detail detail = {}) {
  return Failure<E>{code, std::move(detail)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
  static_assert(std::is_enum_v<E>, "errors are closed enumerations");

 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure<E> failure)                     // NOLINT: implicit by design
      : error_(failure.code), detail_(std::move(failure.detail)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // Meaningful only when !ok().
  E error() const { return error_; }
  const Detail& detail() const { return detail_; }
  // The failure, detail included, to pass on: `return std::move(r).failure();`
  Failure<E> failure() && { return {error_, std::move(detail_)}; }

 private:
  std::optional<T> value_;
  E error_{};
  Detail detail_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
  static_assert(std::is_enum_v<E>, "errors are closed enumerations");

 public:
  Result() = default;
  Result(Failure<E> failure)  // NOLINT: implicit by design
      : failed_(true), error_(failure.code), detail_(std::move(failure.detail)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E error() const { return error_; }
  const Detail& detail() const { return detail_; }
  Failure<E> failure() && { return {error_, std::move(detail_)}; }

 private:
  bool failed_ = false;
  E error_{};
  Detail detail_;
};

template <typename E>
using Status = Result<void, E>;

}  // namespace hook
