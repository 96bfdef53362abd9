#include "vumo/error.h"

#include <cstring>

#include "vumo/allocator.h"

namespace vumo {
namespace {

// The error value's layout: the boundary record first, so a vumo_error* is
// also a pointer to the whole value, then the message's length and its bytes,
// all in one block: one allocation and one release per error value.
struct MessageError {
  vumo_error header;
  uint64_t length;
  char bytes[];  // `length` of them
};

std::size_t block_size(uint64_t length) { return sizeof(MessageError) + length; }

void release_message_error(vumo_error* error) {
  auto* value = reinterpret_cast<MessageError*>(error);
  release_bytes(value, block_size(value->length), alignof(MessageError));
}

const char* message_of(const vumo_error* error, uint64_t* length) {
  const auto* value = reinterpret_cast<const MessageError*>(error);
  *length = value->length;
  return value->bytes;
}

constexpr vumo_error_operations kMessageErrorOperations = {
    &release_message_error,
    &message_of,
};

}  // namespace

ErrorPtr make_error(std::string_view message) {
  auto* value = static_cast<MessageError*>(
      allocate_bytes(block_size(message.size()), alignof(MessageError)));
  value->header.operations = &kMessageErrorOperations;
  value->length = message.size();
  if (!message.empty()) std::memcpy(value->bytes, message.data(), message.size());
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
