#include "vumo/hyperparameters.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/leak_check.h"

namespace {

std::string nested_in_object(std::size_t arrays) {
  return "{\"deep\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

std::string nested_objects(std::size_t inner) {
  std::string text = "{";
  for (std::size_t i = 0; i < inner; ++i) text += "\"o\":{";
  return text + std::string(inner + 1, '}');
}

struct Case {
  const char* name;
  std::string text;
  // On success the map written back as compact JSON; on failure the start of
  // the reader's message.
  bool parses;
  std::string expected;
};

TEST(Hyperparameters, TextRules) {
  const Case cases[] = {
      {"empty text", "", false, "expected a JSON object, found the end of the text"},
      {"whitespace only", " \t\r\n ", false, "expected a JSON object, found the end of the text"},
      {"empty object", "{}", true, "{}"},
      {"empty object in whitespace", " \t\n{ \r\n\t }\r\n ", true, "{}"},
      {"keys in byte order", "{\"b\":1,\"a\":2}", true, "{\"a\":2,\"b\":1}"},
      {"repeated key, last wins", "{\"a\":1,\"a\":2}", true, "{\"a\":2}"},
      {"values of every kind",
       "{\"n\":null,\"t\":true,\"i\":-3,\"d\":0.25,\"s\":\"x\",\"a\":[1,[]],\"o\":{\"z\":{}}}",
       true,
       "{\"a\":[1,[]],\"d\":0.25,\"i\":-3,\"n\":null,\"o\":{\"z\":{}},\"s\":\"x\",\"t\":true}"},
      {"trailing letter", "{} x", false, "trailing characters after the JSON value, found 'x'"},
      {"second closing brace", "{}}", false, "trailing characters after the JSON value, found '}'"},
      {"trailing comma", "{},", false, "trailing characters after the JSON value, found ','"},
      {"array instead of object", "[]", false, "expected a JSON object, found '['"},
      {"null instead of object", "null", false, "expected a JSON object, found 'n'"},
      {"number instead of object", "42", false, "expected a JSON object, found '4'"},
      {"string instead of object", "\"{}\"", false, "expected a JSON object, found '\"'"},
      {"true instead of object", " true", false, "expected a JSON object, found 't'"},
      {"leading byte-order mark", "\xEF\xBB\xBF{}", false,
       "expected a JSON object, found a byte-order mark (U+FEFF)"},
      {"leading form feed", "\f{}", false, "expected a JSON object, found byte 0x0C"},
      {"form feed inside", "{\f}", false, "expected a string in double quotes as an object key"},
      {"invalid member", "{\"a\":01}", false, "leading zeros are not allowed in numbers"},
      {"unclosed object", "{\"a\":1", false, "expected ',' or '}' after an object member"},
      // The outer object and 126 arrays: 127 containers open at once.
      {"127 open containers", nested_in_object(126), true, nested_in_object(126)},
      {"128 open containers", nested_in_object(127), false,
       "too deeply nested: more than 127 arrays and objects open at once"},
      {"127 open objects", nested_objects(126), true, nested_objects(126)},
      {"128 open objects", nested_objects(127), false, "too deeply nested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vumo_testing::LiveBlocks live;
    {
      auto result = vumo::parse_hyperparameters(c.text);
      ASSERT_EQ(result.ok(), c.parses)
          << (result.ok() ? "parsed" : result.error().describe().c_str());
      if (c.parses) {
        vumo::String out;
        vumo::json::write(vumo::json::Value(std::move(result.value())), out);
        EXPECT_EQ(std::string_view(out), c.expected);
      } else {
        const std::string_view message(result.error().message);
        EXPECT_EQ(message.substr(0, c.expected.size()), c.expected) << message;
      }
    }
    EXPECT_EQ(live.still_held(), "");
  }
}

TEST(Hyperparameters, MapIsReadByKey) {
  auto result = vumo::parse_hyperparameters("{\"threads\":4,\"mode\":\"fast\",\"threads\":8}");
  ASSERT_TRUE(result.ok());
  const vumo::HyperparameterMap& map = result.value();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->key, "mode");
  EXPECT_EQ(map.find("threads")->get_integer<uint32_t>(), 8u);
  EXPECT_EQ(map.find("mode")->as_string(), "fast");
  EXPECT_EQ(map.find("missing"), nullptr);
}

TEST(Hyperparameters, ErrorNamesTheLineAndColumn) {
  auto result = vumo::parse_hyperparameters("{\n  \"a\": 1,\n  \"b\" 2\n}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(std::string_view(result.error().describe()),
            "expected ':' after an object key, found '2' at line 3 column 7");
}

}  // namespace
