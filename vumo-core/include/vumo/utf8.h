// UTF-8 well-formedness, one sequence at a time: what the JSON reader checks
// in strings and what JSON string writing replaces when it is missing. Header
// only, no allocation, so metered code and the unmetered tools (the checker
// too) share it without linking anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vumo::utf8 {

// Why the bytes at a position are not a well-formed sequence.
enum class Fault : uint8_t {
  none,
  stray_continuation,  // a continuation byte where a sequence must start
  overlong,            // a longer encoding of a code point than it needs
  surrogate,           // U+D800 to U+DFFF encoded
  beyond_max,          // a code point above U+10FFFF
  never_occurs,        // F8 to FF
  cut_short,           // a lead byte not followed by enough continuation bytes
  cut_short_by_end,    // the same, the text ending first
};

// The sequence at the start of a text: its length in bytes, or 0 and why.
struct Sequence {
  std::size_t length;
  Fault fault;
};

// The words the JSON reader names a fault with.
constexpr std::string_view describe(Fault fault) {
  switch (fault) {
    case Fault::none:
      return "a well-formed sequence";
    case Fault::stray_continuation:
      return "a continuation byte without a lead byte";
    case Fault::overlong:
      return "an overlong encoding";
    case Fault::surrogate:
      return "an encoded surrogate (U+D800 to U+DFFF)";
    case Fault::beyond_max:
      return "a code point beyond U+10FFFF";
    case Fault::never_occurs:
      return "a byte that never occurs in UTF-8";
    case Fault::cut_short:
      return "a sequence cut short";
    case Fault::cut_short_by_end:
      return "a sequence cut short by the end of the text";
  }
  return "";
}

// The well-formed sequence at the start of `text` (not empty): an ASCII byte
// is one of length 1. The lead byte decides the length; the second byte's
// range excludes overlong forms (after E0 and F0), surrogates (after ED) and
// code points beyond U+10FFFF (after F4). The bytes are read in order, so the
// fault named is the first one met.
constexpr Sequence sequence_at(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, Fault::none};
  if (lead < 0xC0) return {0, Fault::stray_continuation};
  if (lead < 0xC2) return {0, Fault::overlong};
  if (lead > 0xF4) return {0, lead < 0xF8 ? Fault::beyond_max : Fault::never_occurs};
  const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  Fault second_fault = Fault::none;
  if (lead == 0xE0) {
    low = 0xA0;
    second_fault = Fault::overlong;
  } else if (lead == 0xED) {
    high = 0x9F;
    second_fault = Fault::surrogate;
  } else if (lead == 0xF0) {
    low = 0x90;
    second_fault = Fault::overlong;
  } else if (lead == 0xF4) {
    high = 0x8F;
    second_fault = Fault::beyond_max;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return {0, Fault::cut_short_by_end};
    const unsigned char next = byte(i);
    if (next < 0x80 || next > 0xBF) return {0, Fault::cut_short};
    if (i == 1 && (next < low || next > high)) return {0, second_fault};
  }
  return {length, Fault::none};
}

}  // namespace vumo::utf8
