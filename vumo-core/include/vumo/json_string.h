// A text as a JSON string: the one escaper of the tree, used by the JSON
// writer of vumo-core (metered and plain), the host's reports, the tools and
// the checker. A template over the output text, so that metered code appends
// to a vumo::String through the entry points and unmetered code to a
// std::string, both from this one header with nothing to link.
#pragma once

#include <cstddef>
#include <string_view>

#include "vumo/utf8.h"

namespace vumo::json {

// Appends `text` to `out` in double quotes: the quote, the backslash and
// control bytes escaped (\n, \r, \t, \b, \f by name, others as \u00XX), and
// U+FFFD for every byte that does not belong to a well-formed UTF-8 sequence,
// so that the result is valid JSON whatever the bytes (messages, symbol
// names, paths). Runs of plain bytes are copied at once.
template <class Text>
void append_json_string(Text& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const utf8::Sequence sequence = utf8::sequence_at(text.substr(i));
      if (sequence.length != 0) {
        i += sequence.length;
        continue;
      }
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\b':
        out.append("\\b", 2);
        break;
      case '\f':
        out.append("\\f", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00", 4);
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.append(kReplacement.data(), kReplacement.size());
        }
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace vumo::json
