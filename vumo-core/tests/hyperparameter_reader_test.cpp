#include "vumo/hyperparameter_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/leak_check.h"

namespace {

std::optional<vumo::HyperparameterMap> map_of(const std::string& text) {
  auto parsed = vumo::parse_hyperparameters(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::move(parsed).value();
}

// What a getter gave: the value as text, or "error: <message>".
template <class T>
std::string outcome(vumo::Result<T> result) {
  if (!result.ok()) return "error: " + std::string(result.error().message());
  if constexpr (std::is_same_v<T, bool>) {
    return result.value() ? "true" : "false";
  } else {
    return std::to_string(result.value());
  }
}

enum class Getter { u64, i64, real, boolean };

struct Case {
  const char* name;
  Getter getter;
  std::string value;  // the JSON text stored under key "k"
  std::string expected;
};

std::string read_k(Getter getter, const std::optional<vumo::HyperparameterMap>& map) {
  vumo::HyperparameterReader reader(map);
  switch (getter) {
    case Getter::u64:
      return outcome(reader.get_u64("k", 7, 1, 1000));
    case Getter::i64:
      return outcome(reader.get_i64("k", -7, -50, 50));
    case Getter::real:
      return outcome(reader.get_double("k", 0.5, 0.0, 2.5));
    case Getter::boolean:
      return outcome(reader.get_bool("k", true));
  }
  return "unreachable";
}

TEST(HyperparameterReader, ValuesByGetter) {
  const std::string long_string(41, 'x');
  const Case cases[] = {
      {"u64 in range", Getter::u64, "42", "42"},
      {"u64 at min", Getter::u64, "1", "1"},
      {"u64 at max", Getter::u64, "1000", "1000"},
      {"u64 below min", Getter::u64, "0",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got 0"},
      {"u64 above max", Getter::u64, "1001",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got 1001"},
      {"u64 negative", Getter::u64, "-3",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got -3"},
      {"u64 with fraction", Getter::u64, "5.0",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got 5.0"},
      {"u64 exponent form", Getter::u64, "1e2",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got 100.0"},
      {"u64 beyond 64 bits", Getter::u64, "18446744073709551616",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got 18446744073709552000.0"},
      {"u64 string", Getter::u64, "\"42\"",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got \"42\""},
      {"u64 boolean", Getter::u64, "true",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got true"},
      {"u64 null", Getter::u64, "null",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got null"},
      {"u64 array", Getter::u64, "[1]",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got an array"},
      {"u64 object", Getter::u64, "{\"a\":1}",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got an object"},
      {"u64 long string", Getter::u64, "\"" + long_string + "\"",
       "error: hyperparameter 'k' must be an integer from 1 to 1000, got a string of 41 bytes"},
      {"i64 negative", Getter::i64, "-50", "-50"},
      {"i64 positive", Getter::i64, "50", "50"},
      {"i64 zero", Getter::i64, "-0", "0"},
      {"i64 below min", Getter::i64, "-51",
       "error: hyperparameter 'k' must be an integer from -50 to 50, got -51"},
      {"i64 above max", Getter::i64, "51",
       "error: hyperparameter 'k' must be an integer from -50 to 50, got 51"},
      {"i64 above int64", Getter::i64, "9223372036854775808",
       "error: hyperparameter 'k' must be an integer from -50 to 50, got 9223372036854775808"},
      {"i64 fraction", Getter::i64, "-1.5",
       "error: hyperparameter 'k' must be an integer from -50 to 50, got -1.5"},
      {"double fraction", Getter::real, "2.25", "2.250000"},
      {"double integer", Getter::real, "2", "2.000000"},
      {"double at min", Getter::real, "0", "0.000000"},
      {"double at max", Getter::real, "2.5", "2.500000"},
      {"double below min", Getter::real, "-0.001",
       "error: hyperparameter 'k' must be a number from 0.0 to 2.5, got -0.001"},
      {"double above max", Getter::real, "3",
       "error: hyperparameter 'k' must be a number from 0.0 to 2.5, got 3"},
      {"double string", Getter::real, "\"1\"",
       "error: hyperparameter 'k' must be a number from 0.0 to 2.5, got \"1\""},
      {"bool true", Getter::boolean, "true", "true"},
      {"bool false", Getter::boolean, "false", "false"},
      {"bool number", Getter::boolean, "1",
       "error: hyperparameter 'k' must be true or false, got 1"},
      {"bool string", Getter::boolean, "\"false\"",
       "error: hyperparameter 'k' must be true or false, got \"false\""},
      {"bool null", Getter::boolean, "null",
       "error: hyperparameter 'k' must be true or false, got null"},
  };
  for (const Case& c : cases) {
    const auto map = map_of("{\"k\": " + c.value + "}");
    EXPECT_EQ(read_k(c.getter, map), c.expected) << c.name;
  }
}

TEST(HyperparameterReader, AbsentKeysAndAbsentMapGiveDefaults) {
  const std::optional<vumo::HyperparameterMap> absent;
  const auto empty = map_of("{}");
  // A key that differs from "k" only in length or in its last byte.
  const auto others = map_of(R"({"kk": 1, "j": 2, "K": 3})");
  for (const auto* map : {&absent, &empty, &others}) {
    EXPECT_EQ(read_k(Getter::u64, *map), "7");
    EXPECT_EQ(read_k(Getter::i64, *map), "-7");
    EXPECT_EQ(read_k(Getter::real, *map), "0.500000");
    EXPECT_EQ(read_k(Getter::boolean, *map), "true");
  }
  // Defaults are not checked against the range: they are the algorithm's own.
  vumo::HyperparameterReader reader(absent);
  EXPECT_EQ(outcome(reader.get_u64("k", 0, 1, 10)), "0");
  EXPECT_TRUE(reader.finish().ok());
}

TEST(HyperparameterReader, FullRangesOfEachWidth) {
  const auto map = map_of(R"({"big": 18446744073709551615, "low": -9223372036854775808})");
  vumo::HyperparameterReader reader(map);
  const uint64_t u64_max = std::numeric_limits<uint64_t>::max();
  const int64_t i64_min = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(outcome(reader.get_u64("big", 0, 0, u64_max)), std::to_string(u64_max));
  EXPECT_EQ(outcome(reader.get_i64("low", 0, i64_min, 0)), std::to_string(i64_min));
  EXPECT_TRUE(reader.finish().ok());
}

TEST(HyperparameterReader, FinishNamesTheFirstKeyNoGetterAskedFor) {
  struct Row {
    const char* text;
    const char* expected;  // "" for ok
  };
  const Row rows[] = {
      {"{}", ""},
      {R"({"seed": 1, "tenure": 2})", ""},
      // Map order is byte order: "Seed" (capital S) comes before "seed".
      {R"({"seed": 1, "Seed": 2})", "unknown hyperparameter 'Seed'"},
      {R"({"seed": 1, "zeta": 2, "alpha": 3})", "unknown hyperparameter 'alpha'"},
      {R"({"tenure": 2, "tenures": 3})", "unknown hyperparameter 'tenures'"},
      {R"({"seed": 1, "tenure": 2, "x": null})", "unknown hyperparameter 'x'"},
      // A key that is asked for but holds a bad value is not unknown.
      {R"({"seed": "one"})", ""},
  };
  for (const Row& row : rows) {
    const auto map = map_of(row.text);
    vumo::HyperparameterReader reader(map);
    (void)reader.get_u64("seed", 0, 0, 100);
    (void)reader.get_u64("tenure", 0, 0, 100);
    (void)reader.get_u64("seed", 0, 0, 100);  // asking twice is harmless
    const vumo::Status status = reader.finish();
    if (*row.expected == '\0') {
      EXPECT_TRUE(status.ok()) << row.text << ": " << std::string(status.error().message());
    } else {
      ASSERT_FALSE(status.ok()) << row.text;
      EXPECT_EQ(status.error().message(), row.expected) << row.text;
    }
  }
  // No getter at all: the first key in byte order is named.
  const auto map = map_of(R"({"b": 1, "a": 2})");
  const vumo::HyperparameterReader unread(map);
  const vumo::Status status = unread.finish();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "unknown hyperparameter 'a'");
}

TEST(HyperparameterReader, ReleasesEverythingItAllocated) {
  const vumo_testing::LiveBlocks live;
  {
    const auto map = map_of(R"({"a": 1, "b": "x", "c": [1, 2]})");
    vumo::HyperparameterReader reader(map);
    EXPECT_EQ(outcome(reader.get_u64("b", 0, 0, 1)),
              "error: hyperparameter 'b' must be an integer from 0 to 1, got \"x\"");
    EXPECT_FALSE(reader.finish().ok());
  }
  EXPECT_EQ(live.still_held(), "");
}

}  // namespace
