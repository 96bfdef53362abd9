/*
 * Converts bytes to base64 text and back, in groups of three bytes to four characters. Encoding
 * cannot reject its input and pads a short last group with '='. Decoding is strict: it checks the
 * length, sets trailing padding aside, then turns characters into 6-bit values, and the first
 * fault ends it with an error value instead of partial bytes.
 */
#include "vumo/base64.h"

#include "vumo/message.h"

namespace vumo {

using namespace std::string_view_literals;
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int sextet(unsigned char c) {
  // '=' gives -1 too, which is how the decoder notices padding before the end.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void append_character(String& out, unsigned char c) {
  // A space falls outside this range, so it shows as byte 0x20 rather than as a quoted blank.
  if (c >= 0x21 && c <= 0x7E) {
    out += '\'';
    out += static_cast<char>(c);
    out += '\'';
  } else {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += "byte 0x"sv;
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
}

ErrorPtr error_at(std::string_view what, unsigned char c, std::size_t position) {
  // The message pieces are views, so this string must live until the join returns. Positions count
  // from 0.
  String character;
  append_character(character, c);
  return join_error({what, " ", character, " at position ", position});
}

}  // namespace

String base64_encode(std::span<const uint8_t> bytes) {
  String out;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group =
        (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    const uint32_t group =
        (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

Result<Vector<uint8_t>> base64_decode(std::string_view text) {
  const std::size_t size = text.size();
  if (size % 4 != 0) {
    return join_error(
        {"invalid base64 length ", size, ": the text must be whole groups of four characters"});
  }
  std::size_t padding = 0;
  // A non-empty size is at least 4 here, so size - 2 is in range. At most two '=' are set aside;
  // in "A===" the one at position 1 reaches the loop and fails as misplaced.
  if (size != 0 && text[size - 1] == '=') padding = text[size - 2] == '=' ? 2 : 1;
  const std::size_t data_end = size - padding;

  Vector<uint8_t> bytes;
  bytes.reserve(size / 4 * 3 - padding);
  uint32_t group = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int value = sextet(c);
    if (value < 0) {
      return error_at(c == '=' ? "misplaced base64 padding" : "invalid base64 character", c, i);
    }
    group = (group << 6) | static_cast<uint32_t>(value);
    if (i % 4 == 3) {
      bytes.push_back(static_cast<uint8_t>(group >> 16));
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group));
      group = 0;
    }
  }
  // The last group carries 12 or 18 bits for 1 or 2 bytes; the unused low
  // bits of its last character must be zero, so every byte string has one
  // text.
  if (padding != 0) {
    const std::size_t last = data_end - 1;
    // "QQ==" gives the 12 bits 0x410, whose low four are zero, and decodes to 0x41; "QR==" gives
    // 0x411 and fails at position 1.
    const uint32_t unused_mask = padding == 2 ? 0xF : 0x3;
    if ((group & unused_mask) != 0) {
      return error_at("non-zero unused bits in base64 character",
                      static_cast<unsigned char>(text[last]), last);
    }
    if (padding == 2) {
      bytes.push_back(static_cast<uint8_t>(group >> 4));
    } else {
      bytes.push_back(static_cast<uint8_t>(group >> 10));
      bytes.push_back(static_cast<uint8_t>(group >> 2));
    }
  }
  return bytes;
}

}  // namespace vumo
