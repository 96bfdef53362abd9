// Hyperparameter texts a hostile or careless host may send, through the real
// plug-in: texts of 10 MB, nesting at the limit and past it, numbers beyond
// 64 bits and beyond a double, bytes that are not UTF-8, lone surrogates and
// NUL bytes. Each text either parses (the retired algorithm's message) or is
// contained (the panic message, with a report naming the reader's reason);
// nothing crashes and every block of the call is released.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/challenges.h"
#include "tests/support/leak_check.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/messages.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_testing::kPanic;
using vumo_testing::kRetired;

constexpr std::size_t kTenMegabytes = std::size_t{10} << 20;

// `open` containers open at once, the outer object included; the inner ones
// alternate arrays and objects when `mixed`, else are all objects.
std::string nested(int open, bool mixed) {
  std::string opening = "{";
  std::string closing = "}";
  for (int i = 1; i < open; ++i) {
    const bool array = mixed && i % 2 == 1;
    opening += array ? "\"a\":[" : "\"a\":{";
    closing.insert(0, array ? "]" : "}");
    // An array holds its next container as an element, not as a member.
    if (array && i + 1 < open) {
      opening += "{";
      closing.insert(0, "}");
      ++i;
    }
  }
  return opening + closing;
}

std::string member(const std::string& value) { return "{\"k\": " + value + "}"; }

std::string ten_megabyte_string() { return member("\"" + std::string(kTenMegabytes, 'a') + "\""); }

std::string ten_megabyte_array() {
  std::string items = "[0";
  while (items.size() < kTenMegabytes) items += ",12345678";
  return member(items + "]");
}

std::string ten_megabyte_object() {
  std::string text = "{";
  for (std::size_t i = 0; text.size() < kTenMegabytes; ++i) {
    if (i != 0) text += ',';
    // Keys in descending order: the map sorts them all.
    text += "\"k" + std::to_string(10000000 - i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

struct Row {
  const char* name;
  std::string text;
  const char* expected;
  const char* reason = "";  // part of the report on standard error, for a contained text
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

class HostileText : public vumo_testing::PluginSuite<::testing::TestWithParam<Row>> {};

TEST_P(HostileText, ParsesOrIsContainedAndReleasesEverything) {
  const Row& row = GetParam();
  const vumo_host::Plugin& quad_quick = plugin("vumo_knapsack_quad_quick");
  const vumo_testing::LiveBlocks blocks;
  const vumo_host::MeteringCounters before = quad_quick.counters();
  ::testing::internal::CaptureStderr();
  const vumo_host::CallOutcome outcome = vumo_host::call_entry_point(
      quad_quick, vumo_testing::empty_challenge_handle(), nullptr, nullptr, {row.text, 0});
  const std::string report = ::testing::internal::GetCapturedStderr();
  const std::string still_held = blocks.still_held();
  const vumo_host::MeteringCounters after = quad_quick.counters();

  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, row.expected);
  EXPECT_EQ(still_held, "") << "after the call";
  // The plug-in gave back all it took, and released the host's text buffer.
  EXPECT_EQ(after.curr_memory_usage - before.curr_memory_usage,
            -static_cast<int64_t>(row.text.size()));
  if (outcome.message == kPanic) {
    EXPECT_NE(report.find("vumo-binary/src/entry_point.cpp:"), std::string::npos) << report;
    EXPECT_NE(report.find(row.reason), std::string::npos) << report.substr(0, 2000);
  } else {
    EXPECT_EQ(report, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HostileText,
    ::testing::Values(
        Row{"TenMegabyteString", ten_megabyte_string(), kRetired},
        Row{"TenMegabyteNumberArray", ten_megabyte_array(), kRetired},
        Row{"TenMegabyteObject", ten_megabyte_object(), kRetired},
        Row{"TenMegabytesOfWhitespace", "{" + std::string(kTenMegabytes, ' ') + "}", kRetired},
        Row{"TenMegabytesOfOpenArrays", "{\"k\":" + std::string(kTenMegabytes, '['), kPanic,
            "too deeply nested"},
        Row{"TenMegabyteUnterminatedString", "{\"k\": \"" + std::string(kTenMegabytes, 'a'), kPanic,
            "unterminated string"},
        Row{"TenMegabytesAfterTheObject", "{}" + std::string(kTenMegabytes, 'x'), kPanic}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Nesting, HostileText,
    ::testing::Values(Row{"Objects127", nested(127, false), kRetired},
                      Row{"Objects128", nested(128, false), kPanic, "too deeply nested"},
                      Row{"ArraysAndObjects127", nested(127, true), kRetired},
                      Row{"ArraysAndObjects128", nested(128, true), kPanic, "too deeply nested"},
                      // Closed containers give their unit back: many in a row, none deep.
                      Row{"ManyShallowContainers",
                          member("[" +
                                 [] {
                                   std::string items = "[]";
                                   for (int i = 0; i < 1000; ++i) items += ",[{}]";
                                   return items;
                                 }() +
                                 "]"),
                          kRetired}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Numbers, HostileText,
    ::testing::Values(
        // Beyond 64 bits but within a double: held as a double.
        Row{"TwoToThe64", member("18446744073709551616"), kRetired},
        Row{"BelowInt64Min", member("-9223372036854775809"), kRetired},
        Row{"ThreeHundredDigits", member("1" + std::string(300, '0')), kRetired},
        Row{"TinyExponent", member("1e-400"), kRetired},
        Row{"LongFraction", member("0." + std::string(5000, '3')), kRetired},
        // Beyond a double: rejected.
        Row{"FourHundredDigits", member("1" + std::string(400, '0')), kPanic,
            "number out of range"},
        Row{"HugeExponent", member("1e400"), kPanic, "number out of range"},
        Row{"HugeNegativeExponentSign", member("-1e400"), kPanic, "number out of range"},
        Row{"ExponentBeyond64Bits", member("1e99999999999999999999"), kPanic,
            "number out of range"},
        // Not JSON numbers at all.
        Row{"LeadingZero", member("01"), kPanic, "leading zeros"},
        Row{"Hexadecimal", member("0x10"), kPanic},
        Row{"BareMinus", member("-"), kPanic, "expected a digit after '-'"},
        Row{"NoFractionDigits", member("1."), kPanic, "expected a digit after the decimal point"},
        Row{"NoExponentDigits", member("1e"), kPanic, "expected a digit in the exponent"},
        Row{"Infinity", member("Infinity"), kPanic}, Row{"NaN", member("NaN"), kPanic}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Text, HostileText,
    ::testing::Values(
        Row{"FourByteCharacter", member("\"\xF0\x9F\x98\x80\""), kRetired},
        Row{"InvalidByte", member("\"a\xFF\""), kPanic, "invalid UTF-8"},
        Row{"InvalidByteInAKey", "{\"\xFF\": 1}", kPanic, "invalid UTF-8"},
        Row{"OverlongSlash", member("\"\xC0\xAF\""), kPanic, "invalid UTF-8"},
        Row{"EncodedSurrogate", member("\"\xED\xA0\x80\""), kPanic, "invalid UTF-8"},
        Row{"BeyondU10FFFF", member("\"\xF4\x90\x80\x80\""), kPanic, "invalid UTF-8"},
        Row{"TruncatedSequence", member("\"\xE2\x82\""), kPanic, "invalid UTF-8"},
        Row{"ContinuationByteAlone", member("\"\x80\""), kPanic, "invalid UTF-8"},
        Row{"InvalidByteOutsideStrings", "{\xFF}", kPanic},
        Row{"SurrogatePair", member(R"("\ud83d\ude00")"), kRetired},
        Row{"LastCodePoint", member(R"("\uDBFF\uDFFF")"), kRetired},
        Row{"LoneHighSurrogate", member(R"("\ud800")"), kPanic, "high surrogate"},
        Row{"LoneLowSurrogate", member(R"("\udc00")"), kPanic, "low surrogate"},
        Row{"HighSurrogateThenLetter", member(R"("\ud800\u0041")"), kPanic, "high surrogate"},
        Row{"HighSurrogateThenText", member(R"("\ud800x")"), kPanic, "high surrogate"},
        Row{"LoneSurrogateInAKey", R"({"\udfff": 1})", kPanic, "low surrogate"},
        Row{"EscapedNulInAValue", member(R"("a\u0000b")"), kRetired},
        Row{"EscapedNulKey", R"({"\u0000": 1, "": 2})", kRetired},
        Row{"RawNulInAString", member(std::string("\"a\0b\"", 5)), kPanic, "control character"},
        Row{"RawNulInAKey", std::string("{\"\0\": 1}", 8), kPanic, "control character"},
        Row{"NulBeforeTheObject", std::string("\0{}", 3), kPanic},
        Row{"NulAfterTheObject", std::string("{}\0", 3), kPanic},
        Row{"NulBetweenMembers", std::string("{\"a\": 1,\0\"b\": 2}", 16), kPanic}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
