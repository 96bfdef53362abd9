// The error value: a heap-allocated message behind the boundary's
// vumo_error record, whose operations table lets a host read and release it
// without importing anything. ErrorPtr owns one; Result<T> carries either a
// value or an ErrorPtr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vumo/allocator.h"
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

namespace detail {

// The error value's layout: the boundary record first, so a vumo_error* is
// also a pointer to the whole value, then the message's length and its bytes,
// all in one block: one allocation and one release per error value.
struct MessageError {
  vumo_error header;
  uint64_t length;
  char bytes[];  // `length` of them
};

inline std::size_t message_error_size(uint64_t length) { return sizeof(MessageError) + length; }

inline void release_message_error(vumo_error* error) {
  auto* value = reinterpret_cast<MessageError*>(error);
  release_bytes(value, message_error_size(value->length), alignof(MessageError));
}

inline const char* message_error_text(const vumo_error* error, uint64_t* length) {
  const auto* value = reinterpret_cast<const MessageError*>(error);
  *length = value->length;
  return value->bytes;
}

inline constexpr vumo_error_operations kMessageErrorOperations = {
    &release_message_error,
    &message_error_text,
};

}  // namespace detail

// A new error value holding a copy of `message`. Inline: an error value is
// mostly made where a function returns it, and a call would be one more
// metered return on that path.
inline ErrorPtr make_error(std::string_view message) {
  auto* value = static_cast<detail::MessageError*>(
      allocate_bytes(detail::message_error_size(message.size()), alignof(detail::MessageError)));
  value->header.operations = &detail::kMessageErrorOperations;
  value->length = message.size();
  if (!message.empty()) std::memcpy(value->bytes, message.data(), message.size());
  return ErrorPtr(&value->header);
}

// Reads the message of any error value, ours or not.
std::string_view error_message(const vumo_error* error) noexcept;

// Either a value or an error. E is the error type; ErrorPtr by default.
//
// A tagged union of its own rather than std::variant: the variant destroys
// its alternative through a visitor the inliner keeps out of line, a call
// and a metered return for every result destroyed; here destruction is one
// test, always inline.
template <class T, class E = ErrorPtr>
class [[nodiscard]] Result {
 public:
  Result(T value) : ok_(true) { new (&value_) T(std::move(value)); }
  Result(E error) : ok_(false) { new (&error_) E(std::move(error)); }
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                  std::is_nothrow_move_constructible_v<E>)
      : ok_(other.ok_) {
    if (ok_) {
      new (&value_) T(std::move(other.value_));
    } else {
      new (&error_) E(std::move(other.error_));
    }
  }
  Result(const Result& other)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
      : ok_(other.ok_) {
    if (ok_) {
      new (&value_) T(other.value_);
    } else {
      new (&error_) E(other.error_);
    }
  }
  Result& operator=(const Result&) = delete;
  [[gnu::always_inline]] ~Result() {
    if (ok_) {
      value_.~T();
    } else {
      error_.~E();
    }
  }

  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }

  T& value() & { return expect_value(), value_; }
  const T& value() const& { return expect_value(), value_; }
  T&& value() && { return expect_value(), std::move(value_); }
  E& error() & { return expect_error(), error_; }
  const E& error() const& { return expect_error(), error_; }
  E&& error() && { return expect_error(), std::move(error_); }

 private:
  void expect_value() const { expect(ok_, "a result held an error where a value was expected"); }
  void expect_error() const { expect(!ok_, "a result held a value where an error was expected"); }

  bool ok_;
  union {
    T value_;
    E error_;
  };
};

// An operation that yields nothing on success.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace vumo
