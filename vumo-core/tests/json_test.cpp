#include "vumo/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/support/leak_check.h"

namespace {

namespace json = vumo::json;

std::string written(const json::Value& value) {
  vumo::String out;
  json::write(value, out);
  return std::string(out.data(), out.size());
}

json::Value parsed(std::string_view text) {
  auto result = json::parse(text);
  EXPECT_TRUE(result.ok()) << "text: " << text << "\n"
                           << (result.ok() ? "" : result.error().describe().c_str());
  if (!result.ok()) return json::Value();
  return std::move(result).value();
}

// ---- numbers -----------------------------------------------------------------

struct NumberCase {
  const char* text;
  json::Kind kind;
  uint64_t unsigned_value;
  int64_t signed_value;
  double double_value;
};

TEST(JsonNumbers, IntegersStayExactWhereTheyFitAndOtherNumbersAreDoubles) {
  constexpr auto U = json::Kind::unsigned_integer;
  constexpr auto S = json::Kind::signed_integer;
  constexpr auto F = json::Kind::floating;
  const NumberCase cases[] = {
      {"0", U, 0, 0, 0},
      {"-0", U, 0, 0, 0},
      {"7", U, 7, 0, 0},
      {"18446744073709551615", U, 18446744073709551615ull, 0, 0},
      {"18446744073709551616", F, 0, 0, 18446744073709551616.0},
      {"9223372036854775807", U, 9223372036854775807ull, 0, 0},
      {"9223372036854775808", U, 9223372036854775808ull, 0, 0},
      {"-1", S, 0, -1, 0},
      {"-9223372036854775808", S, 0, std::numeric_limits<int64_t>::min(), 0},
      {"-9223372036854775809", F, 0, 0, -9223372036854775809.0},
      {"123456789012345678901234567890", F, 0, 0, 123456789012345678901234567890.0},
      {"1.0", F, 0, 0, 1.0},
      {"1e2", F, 0, 0, 100.0},
      {"-0.0", F, 0, 0, -0.0},
      {"0.1", F, 0, 0, 0.1},
      {"2.5E-3", F, 0, 0, 0.0025},
      {"1E+2", F, 0, 0, 100.0},
      {"2.2250738585072014e-308", F, 0, 0, 2.2250738585072014e-308},
      {"4.9406564584124654e-324", F, 0, 0, 4.9406564584124654e-324},
      {"1.7976931348623157e308", F, 0, 0, 1.7976931348623157e308},
      {"1e-400", F, 0, 0, 0.0},
      // Exactly halfway between two doubles: rounds to the even one.
      {"9007199254740993.0", F, 0, 0, 9007199254740992.0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    const vumo_testing::LiveBlocks live;
    {
      json::Value value = parsed(c.text);
      ASSERT_EQ(value.kind(), c.kind);
      ASSERT_TRUE(value.is_number());
      if (c.kind == U) EXPECT_EQ(value.as_unsigned(), c.unsigned_value);
      if (c.kind == S) EXPECT_EQ(value.as_signed(), c.signed_value);
      if (c.kind == F) {
        EXPECT_EQ(std::bit_cast<uint64_t>(value.as_floating()),
                  std::bit_cast<uint64_t>(c.double_value));
      }
    }
    EXPECT_EQ(live.still_held(), "");
  }
}

TEST(JsonNumbers, NarrowingReadsCheckTheRange) {
  EXPECT_EQ(parsed("4294967295").get_integer<uint32_t>(), 4294967295u);
  EXPECT_EQ(parsed("4294967296").get_integer<uint32_t>(), std::nullopt);
  EXPECT_EQ(parsed("-1").get_integer<uint32_t>(), std::nullopt);
  EXPECT_EQ(parsed("-2147483648").get_integer<int32_t>(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(parsed("-2147483649").get_integer<int32_t>(), std::nullopt);
  EXPECT_EQ(parsed("2147483648").get_integer<int32_t>(), std::nullopt);
  EXPECT_EQ(parsed("18446744073709551615").get_integer<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(parsed("18446744073709551615").get_integer<int64_t>(), std::nullopt);
  EXPECT_EQ(parsed("1.0").get_integer<uint64_t>(), std::nullopt);
  EXPECT_EQ(parsed("\"1\"").get_integer<uint64_t>(), std::nullopt);
  EXPECT_EQ(parsed("-3").get_double(), -3.0);
  EXPECT_EQ(parsed("true").get_double(), std::nullopt);
}

// ---- strings -----------------------------------------------------------------

struct StringCase {
  std::string text;
  std::string bytes;
};

TEST(JsonStrings, EscapesAndUtf8AreDecoded) {
  const StringCase cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
      {R"("\u20AC")", "\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      // Raw UTF-8 at the edges of each range.
      {"\"\xC2\x80\xDF\xBF\"", "\xC2\x80\xDF\xBF"},
      {"\"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\"",
       "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.text);
    const vumo_testing::LiveBlocks live;
    {
      json::Value value = parsed(c.text);
      ASSERT_TRUE(value.is_string());
      EXPECT_EQ(std::string(value.as_string().data(), value.as_string().size()), c.bytes);
    }
    EXPECT_EQ(live.still_held(), "");
  }
}

// ---- rejected texts ------------------------------------------------------------

struct BadCase {
  std::string text;
  const char* message;  // the start of the expected message
  uint64_t line;
  uint64_t column;
};

void expect_rejected(const BadCase& c, const json::ParseOptions& options = {}) {
  SCOPED_TRACE(testing::PrintToString(c.text));
  const vumo_testing::LiveBlocks live;
  {
    auto result = json::parse(c.text, options);
    ASSERT_FALSE(result.ok());
    const json::ParseError& error = result.error();
    const std::string message(error.message.data(), error.message.size());
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << "message: " << message;
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(JsonReader, RejectsMalformedStructureAndSaysWhere) {
  const BadCase cases[] = {
      {"", "expected a JSON value, found the end of the text", 1, 1},
      {"   ", "expected a JSON value, found the end of the text", 1, 4},
      {"[", "expected a JSON value, found the end of the text", 1, 2},
      {"[1", "expected ',' or ']' after an array element, found the end of the text", 1, 3},
      {"[1 2]", "expected ',' or ']' after an array element, found '2'", 1, 4},
      {"[1,]", "expected a JSON value, found ']'", 1, 4},
      {"[,1]", "expected a JSON value, found ','", 1, 2},
      {"{\"a\" 1}", "expected ':' after an object key, found '1'", 1, 6},
      {"{\"a\":1,}", "expected a string in double quotes as an object key, found '}'", 1, 8},
      {"{1:2}", "expected a string in double quotes as an object key, found '1'", 1, 2},
      {"{\"a\":1 \"b\":2}", "expected ',' or '}' after an object member, found '\"'", 1, 8},
      {"{\"a\":}", "expected a JSON value, found '}'", 1, 6},
      {"[1]]", "trailing characters after the JSON value, found ']'", 1, 4},
      {"1 2", "trailing characters after the JSON value, found '2'", 1, 3},
      {"{} x", "trailing characters after the JSON value, found 'x'", 1, 4},
      {"tru", "invalid literal: expected 'true'", 1, 1},
      {"[nul]", "invalid literal: expected 'null'", 1, 2},
      {"True", "expected a JSON value, found 'T'", 1, 1},
      {"falsey", "trailing characters after the JSON value, found 'y'", 1, 6},
      {"\"abc", "unterminated string", 1, 5},
      {"01", "leading zeros are not allowed in numbers", 1, 2},
      {"-01", "leading zeros are not allowed in numbers", 1, 3},
      {"-", "expected a digit after '-', found the end of the text", 1, 2},
      {"-a", "expected a digit after '-', found 'a'", 1, 2},
      {"1.", "expected a digit after the decimal point", 1, 3},
      {"1.e3", "expected a digit after the decimal point, found 'e'", 1, 3},
      {"1e", "expected a digit in the exponent", 1, 3},
      {"1e+", "expected a digit in the exponent", 1, 4},
      {".5", "expected a JSON value, found '.'", 1, 1},
      {"+1", "expected a JSON value, found '+'", 1, 1},
      {"[1e400]", "number out of range", 1, 2},
      {"-1e400", "number out of range", 1, 1},
      {"\xEF\xBB\xBF{}", "expected a JSON value, found a byte-order mark (U+FEFF)", 1, 1},
      {"\f{}", "expected a JSON value, found byte 0x0C", 1, 1},
      {"\v1", "expected a JSON value, found byte 0x0B", 1, 1},
      {"\xC2\xA0"
       "1",
       "expected a JSON value, found byte 0xC2", 1, 1},
      // Lines end at line feeds; columns count bytes.
      {"\n\n  [1,\n  x]", "expected a JSON value, found 'x'", 4, 3},
      {"{\r\n\"a\":1,\r\n\"b\" 2}", "expected ':' after an object key, found '2'", 3, 5},
      {"[\"\xC3\xA9\xC3\xA9\", x]", "expected a JSON value, found 'x'", 1, 10},
  };
  for (const BadCase& c : cases) expect_rejected(c);
}

TEST(JsonReader, RejectsBadStringContents) {
  const BadCase cases[] = {
      {"\"\\uD800\"", "invalid \\u escape: high surrogate \\uD800 not followed by", 1, 2},
      {"\"\\uD800", "invalid \\u escape: high surrogate \\uD800 not followed by", 1, 2},
      {"\"\\uD800\\n\"", "invalid \\u escape: high surrogate \\uD800 not followed by", 1, 2},
      {"\"x\\uD83D\\u0041\"", "invalid \\u escape: high surrogate \\uD83D followed by \\u0041", 1,
       9},
      {"\"\\uD83D\\uD83D\"", "invalid \\u escape: high surrogate \\uD83D followed by \\uD83D", 1,
       8},
      {"\"\\uDC00\"", "invalid \\u escape: low surrogate \\uDC00 without a high surrogate", 1, 2},
      {"\"\\uDE00\\uD83D\"", "invalid \\u escape: low surrogate \\uDE00", 1, 2},
      {"\"\\u12G4\"", "invalid \\u escape: expected four hexadecimal digits, found 'G'", 1, 6},
      {"\"\\u12\"", "invalid \\u escape: expected four hexadecimal digits, found '\"'", 1, 6},
      {"\"\\uD83D\\uDE0\"", "invalid \\u escape: expected four hexadecimal digits", 1, 13},
      {"\"\\x\"", "invalid escape in a string: a backslash followed by 'x'", 1, 2},
      {"\"\\U0041\"", "invalid escape in a string: a backslash followed by 'U'", 1, 2},
      {"\"\\", "unterminated string: the text ends inside an escape", 1, 3},
      {std::string("\"a\0b\"", 5), "control character U+0000 in a string", 1, 3},
      {"\"a\nb\"", "control character U+000A in a string", 1, 3},
      {"\"\t\"", "control character U+0009 in a string", 1, 2},
      {"\"\x1F\"", "control character U+001F in a string", 1, 2},
      {"\"\x80\"", "invalid UTF-8 in a string: a continuation byte without a lead byte", 1, 2},
      {"\"\xC0\x80\"", "invalid UTF-8 in a string: an overlong encoding (byte 0xC0)", 1, 2},
      {"\"\xC1\xBF\"", "invalid UTF-8 in a string: an overlong encoding (byte 0xC1)", 1, 2},
      {"\"\xE0\x9F\xBF\"", "invalid UTF-8 in a string: an overlong encoding (byte 0xE0)", 1, 2},
      {"\"\xF0\x8F\xBF\xBF\"", "invalid UTF-8 in a string: an overlong encoding (byte 0xF0)", 1, 2},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string: an encoded surrogate", 1, 2},
      {"\"\xED\xBF\xBF\"", "invalid UTF-8 in a string: an encoded surrogate", 1, 2},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string: a code point beyond U+10FFFF", 1, 2},
      {"\"\xF5\x80\x80\x80\"", "invalid UTF-8 in a string: a code point beyond U+10FFFF", 1, 2},
      {"\"\xFF\"", "invalid UTF-8 in a string: a byte that never occurs in UTF-8", 1, 2},
      {"\"\xE2\x82\"", "invalid UTF-8 in a string: a sequence cut short (byte 0xE2)", 1, 2},
      {"\"ab\xE2\x82", "invalid UTF-8 in a string: a sequence cut short by the end of the text", 1,
       4},
      {"\"\xF0\x9F\x98 \"", "invalid UTF-8 in a string: a sequence cut short", 1, 2},
      {"{\"k\xFF\":1}", "invalid UTF-8 in a string", 1, 4},
  };
  for (const BadCase& c : cases) expect_rejected(c);
}

TEST(JsonReader, DescribesAnErrorInOneLine) {
  auto result = json::parse("{\"a\"=1}");
  ASSERT_FALSE(result.ok());
  const vumo::String text = result.error().describe();
  EXPECT_EQ(std::string_view(text),
            "expected ':' after an object key, found '=' at line 1 column 5");
}

// ---- nesting -------------------------------------------------------------------

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, NestingLimitCountsOpenContainers) {
  json::ParseOptions three;
  three.max_depth = 3;
  EXPECT_TRUE(json::parse("[[[]]]", three).ok());
  EXPECT_TRUE(json::parse("[{\"a\":[]},[[]],{\"b\":{}}]", three).ok());
  EXPECT_TRUE(json::parse("[[[1],[2]],[[3]]]", three).ok());
  expect_rejected(
      {"[[[[]]]]", "too deeply nested: more than 3 arrays and objects open at once", 1, 4}, three);
  expect_rejected({"[{\"a\":[{}]}]", "too deeply nested: more than 3", 1, 8}, three);

  EXPECT_TRUE(json::parse(nested_arrays(json::kDefaultMaxDepth)).ok());
  expect_rejected({nested_arrays(json::kDefaultMaxDepth + 1), "too deeply nested: more than 127", 1,
                   json::kDefaultMaxDepth + 1});

  json::ParseOptions none;
  none.max_depth = 0;
  EXPECT_TRUE(json::parse("5", none).ok());
  expect_rejected({"[]", "too deeply nested: more than 0", 1, 1}, none);
}

// A million open containers: neither reading, writing, comparing nor
// destroying such a value may grow the call stack with its depth.
TEST(JsonReader, VeryDeepValuesNeedNoRecursion) {
  constexpr std::size_t kDepth = 1000000;
  constexpr std::size_t kObjectDepth = 300000;
  json::ParseOptions deep;
  deep.max_depth = kDepth;
  const vumo_testing::LiveBlocks live;
  {
    const std::string arrays = nested_arrays(kDepth);
    auto result = json::parse(arrays, deep);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(written(result.value()), arrays);

    std::string objects;
    for (std::size_t i = 0; i < kObjectDepth; ++i) objects += "{\"k\":";
    objects += "[1,2]";
    objects += std::string(kObjectDepth, '}');
    auto object_result = json::parse(objects, deep);
    ASSERT_TRUE(object_result.ok());
    auto again = json::parse(objects, deep);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(object_result.value() == again.value());
    again.value().as_object().find("k")->as_object().insert(vumo::make_string("j"), json::Value());
    EXPECT_FALSE(object_result.value() == again.value());
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(JsonReader, FailingDeepInsideReleasesEverythingBuiltSoFar) {
  std::string text = "{\"keep\":[\"a long string that does not fit inline\",{\"x\":[1,2,3]}],";
  for (int i = 0; i < 50; ++i) {
    text += "\"k" + std::to_string(i) + "\":[\"a string long enough to be allocated\",1.5,{";
  }
  text += "\"last\":@";
  const vumo_testing::LiveBlocks live;
  {
    auto result = json::parse(text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().column, text.size());
  }
  EXPECT_EQ(live.still_held(), "");
}

// ---- objects -------------------------------------------------------------------

std::vector<std::string> keys_of(const json::Object& object) {
  std::vector<std::string> keys;
  for (const json::Member& member : object) keys.emplace_back(member.key.data(), member.key.size());
  return keys;
}

TEST(JsonObject, IteratesKeysInByteOrderAndTheLastRepeatWins) {
  const vumo_testing::LiveBlocks live;
  {
    // 0xC3 sorts after every ASCII byte; a prefix sorts before its extensions.
    json::Value value = parsed(
        "{\"b\":1,\"\xC3\xA9\":2,\"ab\":3,\"a\":4,\"\":5,\"B\":6,\"a\":7,\"b\":[8],\"a\\u0000\":"
        "9}");
    const json::Object& object = value.as_object();
    const std::vector<std::string> expected = {"",   "B", "a",       std::string("a\0", 2),
                                               "ab", "b", "\xC3\xA9"};
    EXPECT_EQ(keys_of(object), expected);
    EXPECT_EQ(object.size(), 7u);
    EXPECT_EQ(object.find("a")->as_unsigned(), 7u);
    EXPECT_TRUE(object.find("b")->is_array());
    EXPECT_EQ(object.find(std::string_view("a\0", 2))->as_unsigned(), 9u);
    EXPECT_EQ(object.find("c"), nullptr);
    EXPECT_EQ(object.find("a\xC3"), nullptr);
    EXPECT_EQ(written(value),
              "{\"\":5,\"B\":6,\"a\":7,\"a\\u0000\":9,\"ab\":3,\"b\":[8],\"\xC3\xA9\":2}");
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(JsonObject, ManyRepeatedKeysKeepTheLastOfEach) {
  // Keys arrive in descending order, each three times, values counting up.
  constexpr int kKeys = 20000;
  std::string text = "{";
  int serial = 0;
  for (int round = 0; round < 3; ++round) {
    for (int k = kKeys - 1; k >= 0; --k) {
      if (serial != 0) text += ',';
      text += "\"key" + std::to_string(k) + "\":" + std::to_string(serial++);
    }
  }
  text += '}';
  const vumo_testing::LiveBlocks live;
  {
    json::Value value = parsed(text);
    const json::Object& object = value.as_object();
    ASSERT_EQ(object.size(), static_cast<std::size_t>(kKeys));
    for (int k = 0; k < kKeys; ++k) {
      const json::Value* found = object.find("key" + std::to_string(k));
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->as_unsigned(), static_cast<uint64_t>(2 * kKeys + (kKeys - 1 - k)));
    }
    const std::vector<std::string> keys = keys_of(object);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(JsonObject, BuildingByHand) {
  const vumo_testing::LiveBlocks live;
  {
    json::Object object;
    object.insert(vumo::make_string("weights"), json::Array());
    object.insert(vumo::make_string("max_weight"), json::Value(12u));
    object.insert(vumo::make_string("num_items"), json::Value(uint64_t{3}));
    object.insert(vumo::make_string("max_weight"),
                  json::Value("replaced, and long enough to allocate"));
    object.find("weights")->as_array().push_back(json::Value(-4));
    object.find("weights")->as_array().push_back(json::Value(0.5));
    EXPECT_EQ(written(json::Value(std::move(object))),
              "{\"max_weight\":\"replaced, and long enough to allocate\",\"num_items\":3,"
              "\"weights\":[-4,0.5]}");

    vumo::Vector<json::Member> members;
    members.push_back({vumo::make_string("z"), json::Value(1)});
    members.push_back({vumo::make_string("y"), json::Value(2)});
    members.push_back({vumo::make_string("z"), json::Value(3)});
    json::Object built = json::Object::from_members(std::move(members));
    EXPECT_EQ(keys_of(built), (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(built.find("z")->as_unsigned(), 3u);
  }
  EXPECT_EQ(live.still_held(), "");
}

// ---- values --------------------------------------------------------------------

TEST(JsonValue, KindsAndTheirAccessors) {
  EXPECT_EQ(json::Value().kind(), json::Kind::null);
  EXPECT_EQ(json::Value(nullptr).kind(), json::Kind::null);
  EXPECT_EQ(json::Value(true).kind(), json::Kind::boolean);
  EXPECT_EQ(json::Value(5).kind(), json::Kind::unsigned_integer);
  EXPECT_EQ(json::Value(int64_t{-5}).kind(), json::Kind::signed_integer);
  EXPECT_EQ(json::Value(0.0).kind(), json::Kind::floating);
  EXPECT_EQ(json::Value("s").kind(), json::Kind::string);
  EXPECT_EQ(json::Value(json::Array()).kind(), json::Kind::array);
  EXPECT_EQ(json::Value(json::Object()).kind(), json::Kind::object);
  // Non-negative integers have one representation whatever their C++ type.
  EXPECT_TRUE(json::Value(int64_t{5}) == json::Value(uint8_t{5}));
  EXPECT_FALSE(json::Value(5) == json::Value(5.0));

  EXPECT_THROW((void)json::Value(5).as_string(), vumo::Failure);
  EXPECT_THROW((void)json::Value("x").as_bool(), vumo::Failure);
  EXPECT_THROW((void)json::Value(-1).as_unsigned(), vumo::Failure);
  EXPECT_THROW((void)json::Value(std::numeric_limits<double>::quiet_NaN()), vumo::Failure);
  EXPECT_THROW((void)json::Value(-std::numeric_limits<double>::infinity()), vumo::Failure);
}

TEST(JsonValue, MovingAChildOverItsParentKeepsTheChild) {
  const vumo_testing::LiveBlocks live;
  {
    json::Value value = parsed("[[\"inner string that is long enough\",[1]],2]");
    value = std::move(value.as_array()[0]);
    EXPECT_EQ(written(value), "[\"inner string that is long enough\",[1]]");
    json::Value& same = value;
    value = std::move(same);  // self-assignment leaves it as it was
    EXPECT_EQ(written(value), "[\"inner string that is long enough\",[1]]");
    json::Value taken = std::move(value);
    EXPECT_TRUE(value.is_null());
    EXPECT_TRUE(taken.is_array());
  }
  EXPECT_EQ(live.still_held(), "");
}

// Releasing a value gives back every block it holds, at the size it was
// taken: containers at every depth and position (first, middle, last,
// inside arrays and objects), allocated keys and strings beside them, empty
// containers that still hold storage, and trees replaced by assignment.
TEST(JsonValue, ReleasingATreeGivesBackEveryBlock) {
  const std::string long_key = "a key long enough to be allocated";
  const std::string long_text = "\"a string value long enough to be allocated\"";
  const std::string texts[] = {
      "[[],{},[[]],{\"" + long_key + "\":{}}]",
      "{\"" + long_key + "\":[1,{\"" + long_key + "\":[" + long_text + ",[2,3]," + long_text +
          "]},4],\"b\":" + long_text + ",\"c\":{\"d\":{\"e\":[[[" + long_text + "]]]}}}",
      "[{\"x\":[{\"y\":[{\"" + long_key + "\":" + long_text + "}]}]}," + long_text +
          ",[[],[[],[]]]]",
  };
  for (const std::string& text : texts) {
    const vumo_testing::LiveBlocks live;
    {
      json::Value value = parsed(text);
      EXPECT_EQ(written(value), written(parsed(written(value)))) << text;
      // A leaf that holds storage with no elements, and a tree replaced
      // by a scalar and then by another tree.
      json::Array reserved;
      reserved.reserve(4);
      json::Value holder = parsed("{\"" + long_key + "\":[1,[2]]}");
      holder.as_object().find(long_key)->as_array().push_back(json::Value(std::move(reserved)));
      holder = json::Value(5);
      holder = std::move(value);
    }
    EXPECT_EQ(live.still_held(), "") << text;
  }
}

// ---- writing -------------------------------------------------------------------

TEST(JsonWriter, WritesCompactTextThatReadsBack) {
  const std::pair<const char*, const char*> cases[] = {
      {" null ", "null"},
      {"true", "true"},
      {"[ false , null ]", "[false,null]"},
      {"{ }", "{}"},
      {"[ [ ] , { } ]", "[[],{}]"},
      {"-0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1E2", "100.0"},
      {"\"\\u0001\\u001f\\u007f/\\\\\\\"\\b\\f\\n\\r\\t\"",
       "\"\\u0001\\u001f\x7f/\\\\\\\"\\b\\f\\n\\r\\t\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"\"\\uD83D\\uDE00\\u00e9\"", "\"\xF0\x9F\x98\x80\xC3\xA9\""},
      {"{\"z\":{\"b\":[1,{\"c\":null}],\"a\":true},\"y\":[]}",
       "{\"y\":[],\"z\":{\"a\":true,\"b\":[1,{\"c\":null}]}}"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    json::Value value = parsed(text);
    const std::string out = written(value);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(parsed(out) == value);
  }
}

TEST(JsonWriter, DoublesTakeTheirShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
      {18446744073709551616.0, "18446744073709552000.0"},
  };
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(written(json::Value(number)), expected);
  }
}

// The significant digits of a number's text, e.g. "1.25e-07" -> "125", "100.0" -> "1".
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t first = digits.find_first_not_of('0');
  digits.erase(0, first);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

TEST(JsonWriter, RandomDoublesReadBackExactlyWithTheFewestDigits) {
  std::mt19937_64 random(0x6a736f6e);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    // Also cover short mantissas, powers of two and subnormals.
    if (i % 4 == 1) bits &= ~((uint64_t{1} << (random() % 52)) - 1);
    if (i % 8 == 2) bits &= 0x800FFFFFFFFFFFFFull;
    const double number = std::bit_cast<double>(bits);
    if (!std::isfinite(number)) continue;
    const std::string out = written(json::Value(number));
    auto back = json::parse(out);
    ASSERT_TRUE(back.ok()) << out;
    ASSERT_TRUE(back.value().kind() == json::Kind::floating) << out;
    ASSERT_EQ(std::bit_cast<uint64_t>(back.value().as_floating()), bits) << out;

    char reference[64];
    const auto end = std::to_chars(reference, reference + sizeof(reference), number,
                                   std::chars_format::scientific)
                         .ptr;
    ASSERT_EQ(significant_digits(out), significant_digits(std::string_view(
                                           reference, static_cast<std::size_t>(end - reference))))
        << out;
  }
}

}  // namespace
