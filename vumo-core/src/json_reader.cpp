// The JSON reader: one pass over the text with an explicit stack of open
// containers, so no input can deepen the call stack; the depth of that stack
// is bounded by ParseOptions::max_depth.
//
// A function left out of line costs a metered return at every call, so the
// reading of keys, strings and containers is always inlined into the one
// loop of read_document (their sites there are few): the inliner's own
// estimate takes some of those sites for rare paths and leaves them out,
// one call per key or string read. Everything that words a failure is out
// of line and cold instead (VUMO_JSON_FAILURE), one call per failed
// document, and so are the rarer parts of strings: \u escapes and non-ASCII
// text, one call per escape or run.
#include <fast_float/fast_float.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "vumo/json.h"
#include "vumo/utf8.h"

namespace vumo::json {

using namespace std::string_view_literals;
namespace {

#define VUMO_JSON_FAILURE [[gnu::cold, gnu::noinline]]

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of a string that stand for themselves: ASCII, not a control
// character, not the closing quote and not the start of an escape. A table,
// so the loop that skips them tests each byte with one branch: the compares
// become a switch with two edges into the loop's exit, and the meter does
// not charge such a loop at its end but byte by byte.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool is_plain_string_byte(unsigned char c) { return kPlainStringBytes[c]; }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The low `count` hexadecimal digits of `value`, upper case.
void append_hex(String& out, uint32_t value, int count) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void append_hex_byte(String& out, unsigned char byte) {
  out += "0x"sv;
  append_hex(out, byte, 2);
}

void append_hex4(String& out, uint32_t unit) { append_hex(out, unit, 4); }

void append_utf8(String& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options)
      : text_(text.data()), size_(text.size()), options_(options) {}
  // Run and destruction happen once per document: inline into parse(), so
  // that a small document costs one metered return, not three.
  [[gnu::always_inline]] ~Reader() = default;

  [[gnu::always_inline]] Result<Value, ParseError> run() {
    skip_whitespace();
    if (options_.require_object && (at_end() || byte() != '{')) {
      return error_result(pos_, "expected a JSON object");
    }
    Value root;
    if (!read_document(root)) return take_error();
    skip_whitespace();
    if (!at_end()) {
      return error_result(pos_, "trailing characters after the JSON value");
    }
    return root;
  }

 private:
  // A container being read: its elements, or its members with the key of
  // the one whose value is being read last.
  struct Frame {
    bool is_object;
    Array items;
    Vector<Member> members;
  };

  bool at_end() const { return pos_ == size_; }
  unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }
  unsigned char byte_at(std::size_t offset) const {
    return static_cast<unsigned char>(text_[offset]);
  }

  void skip_whitespace() {
    while (pos_ < size_ && is_whitespace(byte())) ++pos_;
  }

  // ---- errors ----

  // Records the first error; always returns false so callers can return it.
  VUMO_JSON_FAILURE bool fail(std::size_t offset, std::string_view message) {
    error_offset_ = offset;
    error_message_.assign(message.data(), message.size());
    return false;
  }

  // `message`, then ", found X" naming what stands at `offset`.
  VUMO_JSON_FAILURE bool fail_found(std::size_t offset, std::string_view message) {
    fail(offset, message);
    error_message_ += ", found "sv;
    append_found(error_message_, offset);
    return false;
  }

  void append_found(String& out, std::size_t offset) const {
    if (offset >= size_) {
      out += "the end of the text"sv;
      return;
    }
    const unsigned char c = byte_at(offset);
    if (c == 0xEF && offset + 2 < size_ && byte_at(offset + 1) == 0xBB &&
        byte_at(offset + 2) == 0xBF) {
      out += "a byte-order mark (U+FEFF)"sv;
    } else if (c >= 0x21 && c <= 0x7E) {
      out += '\'';
      out += static_cast<char>(c);
      out += '\'';
    } else {
      out += "byte "sv;
      append_hex_byte(out, c);
    }
  }

  VUMO_JSON_FAILURE Result<Value, ParseError> error_result(std::size_t offset,
                                                           std::string_view message) {
    fail_found(offset, message);
    return take_error();
  }

  // The recorded error, placed by line and column: counted only now, so
  // reading costs nothing for positions.
  VUMO_JSON_FAILURE Result<Value, ParseError> take_error() {
    ParseError error;
    error.message = std::move(error_message_);
    error.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < error_offset_; ++i) {
      if (text_[i] == '\n') {
        ++error.line;
        line_start = i + 1;
      }
    }
    error.column = error_offset_ - line_start + 1;
    return error;
  }

  // ---- structure ----

  // Reads one value, containers included, into `out`. Elements and members
  // go into the frame of their container; a container becomes a value when
  // its closing bracket arrives.
  [[gnu::always_inline]] bool read_document(Value& out) {
    Value value;
    for (;;) {
      // A value starts here (whitespace already skipped).
      if (at_end()) return fail_found(pos_, "expected a JSON value");
      const unsigned char c = byte();
      if (c == '[' || c == '{') {
        if (frames_.size() >= options_.max_depth) return fail_too_deep();
        ++pos_;
        skip_whitespace();
        const unsigned char closing = c == '{' ? '}' : ']';
        if (!at_end() && byte() == closing) {
          // An empty container is complete at once: it needs no frame, so
          // reading "{}" allocates nothing.
          ++pos_;
          value = c == '{' ? Value(Object()) : Value(Array());
        } else {
          frames_.push_back(Frame{c == '{', Array(), Vector<Member>()});
          if (c == '{' && !read_key()) return false;
          continue;
        }
      } else if (!read_scalar(value)) {
        return false;
      }

      // `value` is complete: hand it to its container and read on until
      // another value has to start.
      for (;;) {
        if (frames_.empty()) {
          out = std::move(value);
          return true;
        }
        Frame& top = frames_.back();
        if (top.is_object) {
          top.members.back().value = std::move(value);
        } else {
          top.items.push_back(std::move(value));
        }
        skip_whitespace();
        const unsigned char closing = top.is_object ? '}' : ']';
        if (!at_end() && byte() == ',') {
          ++pos_;
          skip_whitespace();
          if (top.is_object && !read_key()) return false;
          break;
        }
        if (!at_end() && byte() == closing) {
          ++pos_;
          value = close_container();
          continue;
        }
        return fail_found(pos_, top.is_object ? "expected ',' or '}' after an object member"
                                              : "expected ',' or ']' after an array element");
      }
    }
  }

  VUMO_JSON_FAILURE bool fail_too_deep() {
    fail(pos_, "too deeply nested: more than ");
    append_decimal(error_message_, static_cast<unsigned long long>(options_.max_depth));
    error_message_ += " arrays and objects open at once"sv;
    return false;
  }

  [[gnu::always_inline]] Value close_container() {
    Frame& top = frames_.back();
    Value value = top.is_object ? Value(Object::from_members(std::move(top.members)))
                                : Value(std::move(top.items));
    frames_.pop_back();
    return value;
  }

  // A member's key and its colon; leaves the position at the value.
  [[gnu::always_inline]] bool read_key() {
    if (at_end() || byte() != '"') {
      return fail_found(pos_, "expected a string in double quotes as an object key");
    }
    // Read in place, into a new member whose value comes later: no
    // temporary member to move and destroy. After a failure the member goes
    // with its frame.
    if (!read_string(frames_.back().members.emplace_back().key)) return false;
    skip_whitespace();
    if (at_end() || byte() != ':') return fail_found(pos_, "expected ':' after an object key");
    ++pos_;
    skip_whitespace();
    return true;
  }

  bool read_scalar(Value& out) {
    const unsigned char c = byte();
    if (c == '"') {
      String text;
      if (!read_string(text)) return false;
      out = Value(std::move(text));
      return true;
    }
    if (c == '-' || is_digit(c)) return read_number(out);
    if (c == 't') return read_literal("true", Value(true), out);
    if (c == 'f') return read_literal("false", Value(false), out);
    if (c == 'n') return read_literal("null", Value(), out);
    return fail_found(pos_, "expected a JSON value");
  }

  // `value` is a scalar: no release on the way.
  bool read_literal(std::string_view word, Value value, Value& out) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= size_ || text_[pos_ + i] != word[i]) return fail_literal(word);
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  VUMO_JSON_FAILURE bool fail_literal(std::string_view word) {
    fail(pos_, "invalid literal: expected '");
    error_message_.append(word.data(), word.size());
    error_message_ += '\'';
    return false;
  }

  // ---- numbers ----

  bool read_number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = byte() == '-';
    if (negative) ++pos_;
    if (at_end() || !is_digit(byte())) return fail_found(pos_, "expected a digit after '-'");
    const std::size_t digits_start = pos_;
    if (byte() == '0') {
      ++pos_;
      if (!at_end() && is_digit(byte())) {
        return fail(pos_, "leading zeros are not allowed in numbers");
      }
    } else {
      while (!at_end() && is_digit(byte())) ++pos_;
    }
    const std::size_t digits_end = pos_;
    bool integer = true;
    if (!at_end() && byte() == '.') {
      integer = false;
      ++pos_;
      if (at_end() || !is_digit(byte())) {
        return fail_found(pos_, "expected a digit after the decimal point");
      }
      while (!at_end() && is_digit(byte())) ++pos_;
    }
    if (!at_end() && (byte() == 'e' || byte() == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (byte() == '+' || byte() == '-')) ++pos_;
      if (at_end() || !is_digit(byte()))
        return fail_found(pos_, "expected a digit in the exponent");
      while (!at_end() && is_digit(byte())) ++pos_;
    }

    if (integer) {
      uint64_t magnitude = 0;
      bool fits = true;
      for (std::size_t i = digits_start; i < digits_end && fits; ++i) {
        const uint64_t digit = byte_at(i) - '0';
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
          fits = false;
        } else {
          magnitude = magnitude * 10 + digit;
        }
      }
      constexpr uint64_t kMostNegative = uint64_t{1} << 63;
      if (fits && !negative) {
        out = Value(magnitude);
        return true;
      }
      if (fits && magnitude <= kMostNegative) {
        out = Value(magnitude == kMostNegative ? std::numeric_limits<int64_t>::min()
                                               : -static_cast<int64_t>(magnitude));
        return true;
      }
      // Too large for 64 bits: held as a double like any other number.
    }

    double number = 0;
    const auto parsed = fast_float::from_chars(text_ + start, text_ + pos_, number);
    if (parsed.ec != std::errc() || parsed.ptr != text_ + pos_) {
      return fail(start, "malformed number");
    }
    if (!std::isfinite(number)) {
      return fail(start, "number out of range: its magnitude is too large for a double");
    }
    out = Value(number);
    return true;
  }

  // ---- strings ----

  // Reads a string whose opening quote is at the position into `out`,
  // checking that it is UTF-8 and that control characters are escaped.
  // Bytes that stand for themselves are skipped by a loop of their own that
  // calls nothing, so the meter charges it where it ends rather than byte by
  // byte; the loop around it runs once per byte that needs more.
  [[gnu::always_inline]] bool read_string(String& out) {
    ++pos_;
    std::size_t run = pos_;  // start of the bytes not yet copied
    for (;;) {
      while (pos_ < size_ && is_plain_string_byte(byte())) ++pos_;
      if (at_end()) return fail(pos_, "unterminated string: the text ends before its closing '\"'");
      const unsigned char c = byte();
      if (c == '"') {
        out.append(text_ + run, pos_ - run);
        ++pos_;
        return true;
      }
      if (c == '\\') {
        out.append(text_ + run, pos_ - run);
        const char plain = pos_ + 1 < size_ ? one_character_escape(byte_at(pos_ + 1)) : 0;
        if (plain != 0) {
          out += plain;
          pos_ += 2;
        } else if (!read_other_escape(out)) {
          return false;
        }
        run = pos_;
      } else if (c < 0x20) {
        return fail_control_character(c);
      } else if (!skip_utf8()) {
        return false;
      }
    }
  }

  // Skips the well-formed UTF-8 sequences from the position up to the next
  // ASCII byte, or records why one is not. Out of line, like the \u escapes:
  // one call per run of non-ASCII text, none for ASCII strings.
  [[gnu::noinline]] bool skip_utf8() {
    while (pos_ < size_ && byte() >= 0x80) {
      const std::size_t length = utf8_sequence_length();
      if (length == 0) return false;
      pos_ += length;
    }
    return true;
  }

  VUMO_JSON_FAILURE bool fail_control_character(unsigned char c) {
    fail(pos_, "control character U+00");
    append_hex(error_message_, c, 2);
    error_message_ += " in a string; it must be written as an escape"sv;
    return false;
  }

  // The length of the well-formed UTF-8 sequence at the position, or 0 after
  // recording why it is not one.
  std::size_t utf8_sequence_length() {
    const utf8::Sequence sequence = utf8::sequence_at(std::string_view(text_ + pos_, size_ - pos_));
    if (sequence.length != 0) return sequence.length;
    return fail_utf8(sequence);
  }

  VUMO_JSON_FAILURE std::size_t fail_utf8(const utf8::Sequence& sequence) {
    const std::string_view why = utf8::describe(sequence.fault);
    fail(pos_, "invalid UTF-8 in a string: ");
    error_message_.append(why.data(), why.size());
    error_message_ += " (byte "sv;
    append_hex_byte(error_message_, byte());
    error_message_ += ')';
    return 0;
  }

  // What the one-character escape `\c` stands for, or 0 when `\c` is not one.
  static char one_character_escape(unsigned char c) {
    switch (c) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case '/':
        return '/';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return 0;
    }
  }

  // An escape whose backslash is at the position that is not a
  // one-character escape: a \u escape, appended, or a failure. Out of line:
  // strings without such escapes, the most, do not carry its code.
  [[gnu::noinline]] bool read_other_escape(String& out) {
    const std::size_t backslash = pos_;
    ++pos_;
    if (at_end()) return fail(pos_, "unterminated string: the text ends inside an escape");
    if (byte() == 'u') return read_unicode_escape(backslash, out);
    return fail_escape(backslash);
  }

  VUMO_JSON_FAILURE bool fail_escape(std::size_t backslash) {
    fail(backslash, "invalid escape in a string: a backslash followed by ");
    append_found(error_message_, pos_);
    return false;
  }

  // The four hex digits after "\u" at `backslash`, or -1 after recording why.
  int32_t read_hex4(std::size_t backslash) {
    int32_t unit = 0;
    for (std::size_t i = backslash + 2; i < backslash + 6; ++i) {
      const int digit = i < size_ ? hex_value(byte_at(i)) : -1;
      if (digit < 0) {
        fail_found(i, "invalid \\u escape: expected four hexadecimal digits");
        return -1;
      }
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // "\uXXXX", or a surrogate pair "\uD8xx\uDCxx" written as two escapes.
  bool read_unicode_escape(std::size_t backslash, String& out) {
    const int32_t unit = read_hex4(backslash);
    if (unit < 0) return false;
    pos_ = backslash + 6;
    uint32_t code_point = static_cast<uint32_t>(unit);
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return fail_surrogate(backslash, "invalid \\u escape: low surrogate \\u", code_point,
                            " without a high surrogate before it");
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos_ + 1 >= size_ || byte() != '\\' || byte_at(pos_ + 1) != 'u') {
        return fail_surrogate(backslash, "invalid \\u escape: high surrogate \\u", code_point,
                              " not followed by a \\u escape of a low surrogate");
      }
      const std::size_t second = pos_;
      const int32_t low = read_hex4(second);
      if (low < 0) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        fail_surrogate(second, "invalid \\u escape: high surrogate \\u", code_point,
                       " followed by \\u");
        append_hex4(error_message_, static_cast<uint32_t>(low));
        error_message_ += ", which is not a low surrogate"sv;
        return false;
      }
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
      pos_ = second + 6;
    }
    append_utf8(out, code_point);
    return true;
  }

  // `before`, the unit in four hexadecimal digits, `after`.
  VUMO_JSON_FAILURE bool fail_surrogate(std::size_t offset, std::string_view before, uint32_t unit,
                                        std::string_view after) {
    fail(offset, before);
    append_hex4(error_message_, unit);
    error_message_.append(after.data(), after.size());
    return false;
  }

  const char* text_;
  std::size_t size_;
  std::size_t pos_ = 0;
  ParseOptions options_;
  Vector<Frame> frames_;
  std::size_t error_offset_ = 0;
  String error_message_;
};

#undef VUMO_JSON_FAILURE

}  // namespace

String ParseError::describe() const {
  String text = message;
  text += " at line "sv;
  append_decimal(text, static_cast<unsigned long long>(line));
  text += " column "sv;
  append_decimal(text, static_cast<unsigned long long>(column));
  return text;
}

// Always inline where link-time optimisation sees its callers (the
// hyperparameter text's parse in a plug-in): the call would be one more
// metered return per document.
[[gnu::always_inline]] Result<Value, ParseError> parse(std::string_view text,
                                                       const ParseOptions& options) {
  return Reader(text, options).run();
}

}  // namespace vumo::json
