// The record a byte-string test hands to the byte-string probe plug-in in
// place of a challenge: which primitive its entry_point calls, on what, and
// where it writes the answer.
#pragma once

#include <cstdint>

namespace vumo_byte_strings_probe {

enum class Primitive : uint64_t {
  Memchr,  // answer: offset of the first `byte` in a[0, length), or -1
  Memcmp,  // answer: the sign of memcmp(a, b, length): -1, 0 or 1
  Bcmp,    // answer: 0 when a[0, length) equals b[0, length), else 1
  Strlen,  // answer: strlen(a)
};

struct Command {
  Primitive primitive = Primitive::Memchr;
  const unsigned char* a = nullptr;
  const unsigned char* b = nullptr;
  uint64_t length = 0;
  int byte = 0;
  int64_t* answer = nullptr;
};

}  // namespace vumo_byte_strings_probe
