// Base64 text with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "vumo/containers.h"
#include "vumo/error.h"

namespace vumo {

// The text of `bytes`: four characters for every three bytes, the last group
// padded with '='.
String base64_encode(std::span<const uint8_t> bytes);

// The bytes of canonical base64 text. Fails, naming the position (0-based
// character offset), on a character outside the alphabet, a length that is
// not a multiple of four, '=' anywhere but the last one or two characters,
// and padded text whose last character carries non-zero unused bits.
Result<Vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace vumo
