/*
 * Reads an error's text through its own operations table, as a view that copies nothing.
 */
#include "vumo/error.h"

namespace vumo {

std::string_view error_message(const vumo_error* error) noexcept {
  uint64_t length = 0;
  const char* bytes = error->operations->message(error, &length);
  return std::string_view(bytes, length);
}

std::string_view ErrorPtr::message() const noexcept {
  // An empty ErrorPtr gives an empty view; error_message would dereference the null.
  return error_ ? error_message(error_) : std::string_view();
}

}  // namespace vumo
