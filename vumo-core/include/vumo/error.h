// The error value: a heap-allocated message behind the boundary's
// vumo_error record, whose operations table lets a host read and release it
// without importing anything. ErrorPtr owns one; Result<T> carries either a
// value or an ErrorPtr.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "vumo/containers.h"
#include "vumo/failure.h"
#include "vumo/plugin.h"

namespace vumo {

// Owns an error value and releases it through its own operations.
class ErrorPtr {
 public:
  ErrorPtr() noexcept = default;
  explicit ErrorPtr(vumo_error* error) noexcept : error_(error) {}
  ErrorPtr(ErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  ErrorPtr& operator=(ErrorPtr&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;
  ~ErrorPtr() { reset(); }

  explicit operator bool() const noexcept { return error_ != nullptr; }
  std::string_view message() const noexcept;
  vumo_error* get() const noexcept { return error_; }
  // Hands the error value over, for example across the boundary.
  vumo_error* release() noexcept { return std::exchange(error_, nullptr); }
  void reset() noexcept {
    vumo_error* error = std::exchange(error_, nullptr);
    if (error != nullptr) error->operations->release(error);
  }

 private:
  vumo_error* error_ = nullptr;
};

// A new error value holding a copy of `message`.
ErrorPtr make_error(std::string_view message);

// Reads the message of any error value, ours or not.
std::string_view error_message(const vumo_error* error) noexcept;

// Either a value or an error. E is the error type; ErrorPtr by default.
template <class T, class E = ErrorPtr>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return *checked<0>(); }
  const T& value() const& { return *checked<0>(); }
  T&& value() && { return std::move(*checked<0>()); }
  E& error() & { return *checked<1>(); }
  const E& error() const& { return *checked<1>(); }
  E&& error() && { return std::move(*checked<1>()); }

 private:
  template <std::size_t I>
  auto* checked() const {
    auto* held = std::get_if<I>(const_cast<std::variant<T, E>*>(&state_));
    expect(held != nullptr, I == 0 ? "a result held an error where a value was expected"
                                   : "a result held a value where an error was expected");
    return held;
  }

  std::variant<T, E> state_;
};

// An operation that yields nothing on success.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace vumo
