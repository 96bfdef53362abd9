// The one JSON string escaper, into both kinds of text it serves, and the
// UTF-8 sequences it keeps or replaces.
#include "vumo/json_string.h"

#include <gtest/gtest.h>

#include <string>

#include "vumo/json.h"
#include "vumo/utf8.h"

namespace {

struct Escape {
  const char* name;
  std::string text;
  std::string json;
};

TEST(JsonString, EscapesAndReplacesWhatIsNotUtf8) {
  const Escape cases[] = {
      {"plain", "This algorithm is no longer compatible.",
       "\"This algorithm is no longer compatible.\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"delete is printable", "\x7f", "\"\x7f\""},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"stray continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut short", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut short before a quote", "\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
  };
  for (const Escape& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    vumo::json::append_json_string(out, c.text);
    EXPECT_EQ(out, "x" + c.json);
    // The same bytes into the core's own text type, which the JSON writer uses.
    vumo::String core;
    vumo::json::append_json_string(core, c.text);
    EXPECT_EQ(std::string(core), c.json);
    vumo::String written;
    vumo::json::write(vumo::json::Value(std::string_view(c.text)), written);
    EXPECT_EQ(std::string(written), c.json);
    // Whatever the bytes, the result reads back as one JSON string.
    auto parsed = vumo::json::parse(c.json);
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.value().is_string());
  }
}

struct SequenceCase {
  std::string bytes;
  std::size_t length;
  vumo::utf8::Fault fault;
};

TEST(Utf8, SequenceAtNamesTheFirstFault) {
  using vumo::utf8::Fault;
  const SequenceCase cases[] = {
      {"a", 1, Fault::none},
      {"\x7F", 1, Fault::none},
      {"\xC2\x80", 2, Fault::none},
      {"\xDF\xBF", 2, Fault::none},
      {"\xE0\xA0\x80", 3, Fault::none},
      {"\xED\x9F\xBF", 3, Fault::none},
      {"\xEE\x80\x80", 3, Fault::none},
      {"\xF0\x90\x80\x80", 4, Fault::none},
      {"\xF4\x8F\xBF\xBF", 4, Fault::none},
      {"\xC3\xA9tail", 2, Fault::none},
      {"\x80", 0, Fault::stray_continuation},
      {"\xBF", 0, Fault::stray_continuation},
      {"\xC0\x80", 0, Fault::overlong},
      {"\xC1\xBF", 0, Fault::overlong},
      {"\xE0\x9F\xBF", 0, Fault::overlong},
      {"\xF0\x8F\xBF\xBF", 0, Fault::overlong},
      {"\xED\xA0\x80", 0, Fault::surrogate},
      {"\xF4\x90\x80\x80", 0, Fault::beyond_max},
      {"\xF5\x80\x80\x80", 0, Fault::beyond_max},
      {"\xF8", 0, Fault::never_occurs},
      {"\xFF", 0, Fault::never_occurs},
      {"\xE2\x82", 0, Fault::cut_short_by_end},
      {"\xC3", 0, Fault::cut_short_by_end},
      {"\xE2\x82z", 0, Fault::cut_short},
      // A byte that is no continuation is named before a range fault.
      {"\xE0z", 0, Fault::cut_short},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const vumo::utf8::Sequence sequence = vumo::utf8::sequence_at(c.bytes);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.fault, c.fault);
  }
}

}  // namespace
