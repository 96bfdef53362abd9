/*
 * Appends integers to a String in decimal, formatting them in a stack buffer first.
 */
#include "vumo/containers.h"

#include <charconv>

namespace vumo {

void append_decimal(String& out, unsigned long long value) {
  // The longest 64-bit value takes 20 characters, so the conversion cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_decimal(String& out, long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace vumo
