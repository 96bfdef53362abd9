#include "vumo/error.h"

#include <new>

namespace vumo {
namespace {

// The error value's layout: the boundary record first, so a vumo_error* is
// also a pointer to the whole value.
struct MessageError {
  vumo_error header;
  String message;
};

void release_message_error(vumo_error* error) {
  auto* value = reinterpret_cast<MessageError*>(error);
  value->~MessageError();
  Allocator<MessageError>().deallocate(value, 1);
}

const char* message_of(const vumo_error* error, uint64_t* length) {
  const auto* value = reinterpret_cast<const MessageError*>(error);
  *length = value->message.size();
  return value->message.data();
}

constexpr vumo_error_operations kMessageErrorOperations = {
    &release_message_error,
    &message_of,
};

}  // namespace

ErrorPtr make_error(std::string_view message) {
  MessageError* value = Allocator<MessageError>().allocate(1);
  try {
    new (value) MessageError{{&kMessageErrorOperations}, make_string(message)};
  } catch (...) {
    Allocator<MessageError>().deallocate(value, 1);
    throw;
  }
  return ErrorPtr(&value->header);
}

std::string_view error_message(const vumo_error* error) noexcept {
  uint64_t length = 0;
  const char* bytes = error->operations->message(error, &length);
  return std::string_view(bytes, length);
}

std::string_view ErrorPtr::message() const noexcept {
  return error_ ? error_message(error_) : std::string_view();
}

}  // namespace vumo
