#include <gtest/gtest.h>

#include <string>

#include "vumo/json.h"
#include "vumo_host/run.h"

namespace {

struct Escape {
  const char* name;
  std::string text;
  std::string json;
};

TEST(ReportJsonString, EscapesAndReplacesWhatIsNotUtf8) {
  const Escape cases[] = {
      {"plain", "This algorithm is no longer compatible.",
       "\"This algorithm is no longer compatible.\""},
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
  };
  for (const Escape& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    vumo_host::append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
    // Whatever the bytes, the result reads back as one JSON string.
    auto parsed = vumo::json::parse(out);
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.value().is_string());
  }
}

TEST(ReportJson, FieldsInOrderNumbersInFull) {
  vumo_host::RunReport report;
  report.ok = false;
  report.message = "x\"y";
  report.calls = 12;
  report.counters = {-5, 18446744073709551615ULL, 0, 123, 64};
  EXPECT_EQ(vumo_host::report_json(report),
            R"({"outcome": "error", "message": "x\"y", "calls": 12, "fuel_remaining": -5, )"
            R"("runtime_signature": 18446744073709551615, "curr_memory_usage": 0, )"
            R"("total_memory_usage": 123, "max_memory_usage": 64})");

  vumo_host::RunReport success;
  success.calls = 1;
  EXPECT_EQ(vumo_host::report_json(success),
            R"({"outcome": "ok", "message": null, "calls": 1, "fuel_remaining": 0, )"
            R"("runtime_signature": 0, "curr_memory_usage": 0, "total_memory_usage": 0, )"
            R"("max_memory_usage": 0})");
}

}  // namespace
