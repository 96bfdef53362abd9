// The one checked way to a Challenge, and the typed reader of its JSON form:
// what the typed reader takes it reads to the same fields as the general
// reader, what it leaves the general reader still reads or refuses, and no
// claim of the text makes it reserve more than the text can hold.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/leak_check.h"
#include "vumo-challenges/src/knapsack/challenge_json_typed.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_challenges::knapsack {
namespace {

std::string str(std::string_view text) { return std::string(text); }

const std::string kSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Two items, every field at an edge of its type.
Challenge edge_instance() {
  Challenge challenge;
  for (uint8_t i = 0; i < 32; ++i) challenge.seed[i] = i;
  challenge.num_items = 2;
  challenge.weights.assign({0, std::numeric_limits<uint32_t>::max()});
  challenge.values.assign({7, 0});
  challenge.pair_values.push_back(vumo::Vector<int32_t>{0, std::numeric_limits<int32_t>::min()});
  challenge.pair_values.push_back(vumo::Vector<int32_t>{std::numeric_limits<int32_t>::max(), -1});
  challenge.max_weight = std::numeric_limits<uint32_t>::max();
  return challenge;
}

// The same instance as `edge_instance`, written in shapes the typed reader
// takes: the writer's, other key orders, whitespace, a negative zero pair
// value.
const std::string kTypedShapes[] = {
    str(write_challenge_json(edge_instance())),
    "{\"max_weight\":4294967295,\"pair_values\":[[0,-2147483648],[2147483647,-1]],"
    "\"values\":[7,0],\"weights\":[0,4294967295],\"num_items\":2,\"seed\":\"" +
        kSeedHex + "\"}",
    " \r\n\t{ \"seed\" : \"" + kSeedHex +
        "\" ,\n \"num_items\" : 2 , \"weights\" : [ 0 , 4294967295 ] ,"
        " \"values\":[7,0],\"pair_values\":[ [-0,-2147483648] , [2147483647,-1] ],"
        "\"max_weight\":4294967295 }\n",
};

TEST(TypedChallengeJson, ReadsWhatTheGeneralReaderReadsTheSame) {
  for (const std::string& text : kTypedShapes) {
    SCOPED_TRACE(text);
    const std::optional<Challenge> typed = read_typed_challenge_json(text);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, edge_instance());
    // An escaped key is JSON the typed reader leaves to the general one,
    // which must read the same fields.
    std::string escaped = text;
    escaped.replace(escaped.find("\"values\""), 8, "\"\\u0076alues\"");
    ASSERT_FALSE(read_typed_challenge_json(escaped).has_value());
    vumo::Result<Challenge> general = read_challenge_json(escaped);
    ASSERT_TRUE(general.ok()) << general.error().message();
    EXPECT_EQ(general.value(), *typed);
  }
}

TEST(TypedChallengeJson, LeavesEveryOtherShapeToTheGeneralReader) {
  const std::string& plain = kTypedShapes[0];
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = plain;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    // What read_challenge_json then says: a prefix of the error, or "" when
    // the general reader reads it.
    std::string error;
  };
  const Case cases[] = {
      {with("\"seed\"", "\"s\\u0065ed\""), ""},
      {with("[7,0]", "[7,-0]"), ""},
      {with("[7,0]", "[7,0.0]"), "invalid type: floating point number at `values`[1]"},
      {with("[7,0]", "[7,1e0]"), "invalid type: floating point number at `values`[1]"},
      {with("[7,0]", "[7,00]"), "invalid JSON: leading zeros"},
      {with("[7,0]", "[7,-1]"), "invalid value: integer `-1` at `values`[1]"},
      {with("[7,0]", "[7,4294967296]"), "invalid value: integer `4294967296` at `values`[1]"},
      {with("-2147483648", "-2147483649"),
       "invalid value: integer `-2147483649` at `pair_values`[0][1]"},
      {with("2147483647", "2147483648"),
       "invalid value: integer `2147483648` at `pair_values`[1][0]"},
      {with("[7,0]", "[7,0,]"), "invalid JSON: "},
      {with("[7,0]", "[7,[0]]"), "invalid type: array at `values`[1]"},
      {with("\"num_items\":2", "\"num_items\":\"2\""), "invalid type: string at `num_items`"},
      {with("\"max_weight\":4294967295", "\"max_weight\":4294967295,\"extra\":null"),
       "unknown field `extra`"},
      {with(",\"max_weight\":4294967295", ""), "missing field `max_weight`"},
      {with("\"num_items\":2", "\"num_items\":2,\"num_items\":2"), ""},
      {with(kSeedHex, kSeedHex.substr(2)), "invalid value at `seed`"},
      {with("}", "} x"), "invalid JSON: trailing characters"},
      {"\xEF\xBB\xBF" + plain, "invalid JSON: "},
      {"[]", "invalid type: array, expected struct Challenge"},
      {"", "invalid JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(read_typed_challenge_json(c.text).has_value());
    vumo::Result<Challenge> general = read_challenge_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(general.ok()) << general.error().message();
    } else {
      ASSERT_FALSE(general.ok());
      EXPECT_EQ(str(general.error().message()).substr(0, c.error.size()), c.error);
    }
  }
}

TEST(TypedChallengeJson, ReservesNoMoreThanTheTextCanHold) {
  // num_items comes first and claims far more items than the text holds:
  // the sequences take room for what is there, and the length check refuses
  // the instance.
  const std::string text = "{\"seed\":\"" + kSeedHex +
                           "\",\"num_items\":18446744073709551615,\"weights\":[1],\"values\":[1],"
                           "\"pair_values\":[[0]],\"max_weight\":0}";
  const vumo_testing::LiveBlocks live;
  {
    const std::optional<Challenge> typed = read_typed_challenge_json(text);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->weights.size(), 1u);
    EXPECT_LT(typed->weights.capacity(), text.size());
    EXPECT_LT(typed->pair_values.capacity(), text.size());
    vumo::Result<Challenge> read = read_challenge_json(text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(str(read.error().message()),
              "invalid length: `weights` has 1 entries, expected 18446744073709551615 (num_items) "
              "in struct Challenge");
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(CheckedChallenge, NamesTheFirstSequenceOfAWrongLength) {
  struct Case {
    const char* name;
    void (*damage)(Challenge&);
    std::string error;  // "" when the lengths agree
  };
  const Case cases[] = {
      {"as built", [](Challenge&) {}, ""},
      {"num_items too large", [](Challenge& c) { c.num_items = 3; },
       "invalid length: `weights` has 2 entries, expected 3 (num_items) in struct Challenge"},
      {"one weight short", [](Challenge& c) { c.weights.pop_back(); },
       "invalid length: `weights` has 1 entries, expected 2 (num_items) in struct Challenge"},
      {"one value more", [](Challenge& c) { c.values.push_back(1); },
       "invalid length: `values` has 3 entries, expected 2 (one per weight) in struct Challenge"},
      {"a row missing", [](Challenge& c) { c.pair_values.pop_back(); },
       "invalid length: `pair_values` has 1 entries, expected 2 (one per weight) in struct "
       "Challenge"},
      {"the second row long", [](Challenge& c) { c.pair_values[1].push_back(0); },
       "invalid length: `pair_values`[1] has 3 entries, expected 2 (one per weight) in struct "
       "Challenge"},
      // The first fault met is named: weights before values.
      {"weights and values",
       [](Challenge& c) {
         c.weights.pop_back();
         c.values.clear();
       },
       "invalid length: `weights` has 1 entries, expected 2 (num_items) in struct Challenge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Challenge fields = edge_instance();
    c.damage(fields);
    const Challenge copy = fields;
    vumo::Result<Challenge> checked = checked_challenge(std::move(fields));
    if (c.error.empty()) {
      ASSERT_TRUE(checked.ok()) << checked.error().message();
      EXPECT_EQ(checked.value(), copy);
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(str(checked.error().message()), c.error);
      // Evaluation's own check, which measures against the weights, words
      // the faults it shares the same way.
      if (copy.weights.size() == copy.num_items) {
        const vumo::Status lengths = check_item_lengths(copy);
        ASSERT_FALSE(lengths.ok());
        EXPECT_EQ(str(lengths.error().message()), c.error);
      }
    }
  }
}

TEST(CheckedChallenge, PassesGeneratedInstancesAndTheirJsonUnchanged) {
  Seed seed{};
  seed[0] = 42;
  for (const Track track : {Track{0, 25}, Track{1, 100}, Track{37, 50}}) {
    SCOPED_TRACE(track.num_items);
    const Challenge generated = Challenge::generate_instance(seed, track);
    vumo::Result<Challenge> checked = checked_challenge(generated);
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    EXPECT_EQ(checked.value(), generated);
    const vumo::String text = write_challenge_json(generated);
    const std::optional<Challenge> typed = read_typed_challenge_json(text);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, generated);
  }
}

}  // namespace
}  // namespace vumo_challenges::knapsack
