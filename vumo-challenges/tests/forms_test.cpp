// The Track text form, seeds as hex, and the JSON forms of Challenge and
// SolutionData: round trips and the messages of bad inputs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/leak_check.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_challenges::knapsack {
namespace {

// The messages checked in BadInputsNameTheProblem end with this text after a comma, so the table
// there lists just the part that changes from case to case.
constexpr std::string_view kTrackWording = "expected a string of the form 'key=value,key=value'";

// Copies the characters into an owning string, so the result can be joined with + and stays valid
// after a temporary such as write_track's return value is gone.
std::string str(std::string_view text) { return std::string(text); }

TEST(TrackText, ReadsBothKeysInEitherOrder) {
  struct Case {
    std::string_view text;
    Track track;
  };
  // The third case holds the largest value of each field, 2^64-1 and 2^32-1. In the last, leading
  // zeros are plain decimal digits, and density 101 is read without complaint: the limit of 100 is
  // enforced by generate_instance, not by the reader.
  const Case cases[] = {
      {"num_items=4,density=50", {4, 50}},
      {"density=0,num_items=0", {0, 0}},
      {"num_items=18446744073709551615,density=4294967295", {~uint64_t{0}, 4294967295u}},
      {"num_items=007,density=101", {7, 101}},
  };
  for (const Case& c : cases) {
    vumo::Result<Track> track = read_track(c.text);
    // The streamed part runs only when the assertion fails, so error() is not called on a
    // successful result. The assertion has to come first because value() is read next.
    ASSERT_TRUE(track.ok()) << c.text << ": " << track.error().message();
    EXPECT_EQ(track.value(), c.track) << c.text;
  }
}

TEST(TrackText, WriterRoundTrips) {
  for (const Track track : {Track{0, 0}, Track{10000, 25}, Track{~uint64_t{0}, 4294967295u}}) {
    const vumo::String text = write_track(track);
    vumo::Result<Track> back = read_track(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), track);
  }
  // A round trip would still pass if writer and reader agreed on another layout, so this literal
  // fixes the order of the keys and the absence of spaces.
  EXPECT_EQ(str(write_track({4, 50})), "num_items=4,density=50");
}

TEST(TrackText, BadInputsNameTheProblem) {
  struct Case {
    std::string_view text;
    std::string_view problem;
  };
  // The text is split at commas before the keys are looked at: a trailing comma leaves an empty
  // last part, and with a semicolon there is one part whose value is `4;density=5`. That value is
  // reported before the missing density. 18446744073709551616 and 4294967296 are each one above
  // the largest accepted number, and signs, spaces and hex prefixes are refused.
  const Case cases[] = {
      {"", "empty text"},
      {"num_items=4", "missing key `density`"},
      {"density=4", "missing key `num_items`"},
      {"num_items=4,density=5,num_items=6", "key `num_items` is given more than once"},
      {"density=4,num_items=5,density=6", "key `density` is given more than once"},
      {"num_items=4,density=5,size=3", "unknown key `size` (the keys are num_items and density)"},
      {"num_items=4,density", "`density` is not a key=value pair"},
      {"num_items=4,density=5,", "`` is not a key=value pair"},
      {"num_items=,density=5",
       "value `` of key `num_items` is not a number from 0 to 18446744073709551615"},
      {"num_items=-1,density=5",
       "value `-1` of key `num_items` is not a number from 0 to 18446744073709551615"},
      {"num_items=18446744073709551616,density=5",
       "value `18446744073709551616` of key `num_items` is not a number from 0 to "
       "18446744073709551615"},
      {"num_items=4,density=4294967296",
       "value `4294967296` of key `density` is not a number from 0 to 4294967295"},
      {"num_items=4,density= 5",
       "value ` 5` of key `density` is not a number from 0 to 4294967295"},
      {"num_items=4,density=+5",
       "value `+5` of key `density` is not a number from 0 to 4294967295"},
      {"num_items=4,density=0x10",
       "value `0x10` of key `density` is not a number from 0 to 4294967295"},
      {"num_items=4;density=5",
       "value `4;density=5` of key `num_items` is not a number from 0 to 18446744073709551615"},
  };
  for (const Case& c : cases) {
    vumo::Result<Track> track = read_track(c.text);
    ASSERT_FALSE(track.ok()) << c.text;
    // The whole message is compared, so a change to the prefix, the problem or the closing wording
    // must be made here as well. The first case expects "invalid track: empty text, " followed by
    // kTrackWording.
    EXPECT_EQ(str(track.error().message()),
              "invalid track: " + str(c.problem) + ", " + str(kTrackWording))
        << c.text;
  }
}

TEST(SeedHex, RoundTripsByteZeroFirst) {
  Seed seed{};
  // Multiplying by 9 gives 32 different bytes even after the cast wraps (k = 31 gives 279, stored
  // as 23), so a swapped or dropped byte would show up in the comparison.
  for (std::size_t k = 0; k < seed.size(); ++k) seed[k] = static_cast<uint8_t>(k * 9);
  const vumo::String text = write_seed_hex(seed);
  // Bytes 0 to 3 are 0, 9, 18 and 27, written as 00 09 12 1b: byte 0 comes first, the high digit
  // leads and letters are lower case.
  EXPECT_EQ(str(text).substr(0, 8), "0009121b");
  EXPECT_EQ(text.size(), 64u);
  vumo::Result<Seed> back = read_seed_hex(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), seed);
  // Upper-case digits are accepted on input although the writer uses lower case. The first six
  // digits are the bytes ab, cd and ef, which puts 0xef at index 2.
  vumo::Result<Seed> upper =
      read_seed_hex("ABCDEF0000000000000000000000000000000000000000000000000000000000");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper.value()[0], 0xab);
  EXPECT_EQ(upper.value()[2], 0xef);
}

TEST(SeedHex, BadSeeds) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The last text has 10 + 1 + 53 = 64 characters, so it passes the length check and reaches the
  // digit check. Its offset counts characters from zero, not bytes of the seed.
  const Case cases[] = {
      {"", "invalid seed: expected 64 hexadecimal digits, found 0 characters"},
      {std::string(63, '0'), "invalid seed: expected 64 hexadecimal digits, found 63 characters"},
      {std::string(66, '0'), "invalid seed: expected 64 hexadecimal digits, found 66 characters"},
      {std::string(10, '0') + "g" + std::string(53, '0'),
       "invalid seed: expected 64 hexadecimal digits, found a non-hex character at offset 10"},
  };
  for (const Case& c : cases) {
    vumo::Result<Seed> seed = read_seed_hex(c.text);
    ASSERT_FALSE(seed.ok()) << c.text;
    EXPECT_EQ(str(seed.error().message()), c.message);
  }
}

// Gives bytes 0 to 31, so that each position of the seed has its own value and a reordering cannot
// go unnoticed in a round trip.
Seed counting_seed() {
  Seed seed{};
  for (std::size_t k = 0; k < seed.size(); ++k) seed[k] = static_cast<uint8_t>(k);
  return seed;
}

TEST(ChallengeJson, WritesFieldsInRecordOrder) {
  const Challenge c = Challenge::generate_instance(Seed{}, {4, 50});
  // Both halves of the matrix and its zero diagonal are written out in full, without whitespace.
  // The last field is half the sum of the weights, rounded down: 17 + 20 + 1 + 25 = 63 gives 31.
  EXPECT_EQ(str(write_challenge_json(c)),
            "{\"seed\":\"0000000000000000000000000000000000000000000000000000000000000000\","
            "\"num_items\":4,\"weights\":[17,20,1,25],\"values\":[86,0,8,7],"
            "\"pair_values\":[[0,10,41,0],[10,0,33,28],[41,33,0,5],[0,28,5,0]],"
            "\"max_weight\":31}");
}

TEST(ChallengeJson, RoundTrips) {
  // Zero items exercises empty arrays and one item a single row without any pair; 40 items gives a
  // matrix with many mirrored entries.
  for (const Track track : {Track{0, 50}, Track{1, 50}, Track{40, 30}}) {
    const Challenge c = Challenge::generate_instance(counting_seed(), track);
    vumo::Result<Challenge> back = read_challenge_json(write_challenge_json(c));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(back.value() == c) << track.num_items;
  }
  // Entries outside the generated ranges (negative pair values, large
  // weights) are still a readable challenge.
  Challenge odd;
  odd.num_items = 2;
  // The array lengths still have to agree with num_items, since the reader rejects a mismatch.
  // Only the values are unusual.
  odd.weights.assign({4294967295u, 0});
  odd.values.assign({0, 7});
  odd.pair_values.assign(2, vumo::Vector<int32_t>(2, 0));
  // The lowest int32_t is built by subtraction because a minus sign applies after the literal has
  // its type, and 2147483648 does not fit in 32 signed bits. With the next line the two mirrored
  // entries differ, so reading does not demand symmetry.
  odd.pair_values[0][1] = -2147483647 - 1;
  odd.pair_values[1][0] = 2147483647;
  // This is not half of the weight sum, which shows that the reader takes max_weight as given and
  // does not recompute it.
  odd.max_weight = 4294967295u;
  vumo::Result<Challenge> back = read_challenge_json(write_challenge_json(odd));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(back.value() == odd);
}

TEST(ChallengeJson, ReadsWhitespaceAndAnyKeyOrder) {
  // The keys stand in the reverse of the order the writer uses, so weights arrives before
  // num_items and the length checks cannot rely on the count having been read first.
  vumo::Result<Challenge> c = read_challenge_json(
      " { \"max_weight\" : 2, \"pair_values\" : [[0]], \"values\": [3], \"weights\": [4],\n"
      "   \"num_items\": 1, \"seed\": \"" +
      std::string(62, '0') + "ff\" } ");
  ASSERT_TRUE(c.ok()) << c.error().message();
  // The 62 zeros cover bytes 0 to 30, which leaves the final ff for byte 31.
  EXPECT_EQ(c.value().seed[31], 0xff);
  EXPECT_EQ(c.value().weights[0], 4u);
  EXPECT_EQ(c.value().max_weight, 2u);
}

// The base text describes two items, which is why the length cases below expect 2. The replacement
// is pasted in as raw JSON, so a string value must bring its own quotes. A field name that matches
// nothing, as in challenge_text("", ""), returns the base text unchanged.
std::string challenge_text(std::string_view replaced_field, std::string_view replacement) {
  // A valid one-item challenge with one field's value replaced (or, with an
  // empty replacement, removed).
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"seed",
       "\""
       "0000000000000000000000000000000000000000000000000000000000000000"
       "\""},
      {"num_items", "2"},
      {"weights", "[1,2]"},
      {"values", "[3,4]"},
      {"pair_values", "[[0,5],[5,0]]"},
      {"max_weight", "1"},
  };
  std::string text = "{";
  for (const auto& [name, value] : fields) {
    std::string_view written = name == replaced_field ? replacement : value;
    if (name == replaced_field && replacement.empty()) continue;
    // A size above 1 means a field already follows the opening brace. Testing this instead of the
    // loop position keeps the commas right when the first field, seed, is the one removed.
    if (text.size() > 1) text += ",";
    text += "\"" + str(name) + "\":" + str(written);
  }
  return text + "}";
}

TEST(ChallengeJson, BadInputsNameTheProblemAndTheRecord) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Wrong kinds of value are reported as "invalid type" and numbers out of range as "invalid
  // value"; 2.0 counts as the wrong kind even though it is whole. Nested positions appear as
  // indices, such as `pair_values`[1][0]. The length of weights is measured against num_items, the
  // other two arrays against weights, so the case with weights [1] reports weights first although
  // values no longer matches it either.
  const Case cases[] = {
      {"[1,2]", "invalid type: array, expected struct Challenge"},
      {"42", "invalid type: integer `42`, expected struct Challenge"},
      {"null", "invalid type: null, expected struct Challenge"},
      {"\"seed\"", "invalid type: string, expected struct Challenge"},
      {"{\"seed\":", "invalid JSON: "},
      {challenge_text("weights", ""), "missing field `weights`, expected struct Challenge"},
      {challenge_text("seed", ""), "missing field `seed`, expected struct Challenge"},
      {challenge_text("", "").insert(1, "\"colour\":1,"),
       "unknown field `colour`, expected field identifier `seed`, `num_items`, `weights`, "
       "`values`, `pair_values` or `max_weight` of struct Challenge"},
      {challenge_text("seed", "7"),
       "invalid type: integer `7` at `seed`, expected 64 hexadecimal digits in struct Challenge"},
      {challenge_text("seed", "\"00\""),
       "invalid value at `seed`: invalid seed: expected 64 hexadecimal digits, found 2 characters "
       "in struct Challenge"},
      {challenge_text("num_items", "-2"),
       "invalid value: integer `-2` at `num_items`, expected an unsigned 64-bit integer in "
       "struct Challenge"},
      {challenge_text("num_items", "2.0"),
       "invalid type: floating point number at `num_items`, expected an unsigned 64-bit integer "
       "in struct Challenge"},
      {challenge_text("max_weight", "4294967296"),
       "invalid value: integer `4294967296` at `max_weight`, expected an unsigned 32-bit integer "
       "in struct Challenge"},
      {challenge_text("weights", "{}"),
       "invalid type: object at `weights`, expected an array of unsigned 32-bit integers in "
       "struct Challenge"},
      {challenge_text("values", "[3,true]"),
       "invalid type: boolean `true` at `values`[1], expected an unsigned 32-bit integer in "
       "struct Challenge"},
      {challenge_text("pair_values", "[[0,5],[2147483648,0]]"),
       "invalid value: integer `2147483648` at `pair_values`[1][0], expected a signed 32-bit "
       "integer in struct Challenge"},
      {challenge_text("pair_values", "[[0,5],7]"),
       "invalid type: integer `7` at `pair_values`[1], expected an array of signed 32-bit "
       "integers in struct Challenge"},
      {challenge_text("pair_values", "\"x\""),
       "invalid type: string at `pair_values`, expected an array of arrays of signed 32-bit "
       "integers in struct Challenge"},
      {challenge_text("weights", "[1]"),
       "invalid length: `weights` has 1 entries, expected 2 (num_items) in struct Challenge"},
      {challenge_text("values", "[1,2,3]"),
       "invalid length: `values` has 3 entries, expected 2 (one per weight) in struct Challenge"},
      {challenge_text("pair_values", "[[0,5]]"),
       "invalid length: `pair_values` has 1 entries, expected 2 (one per weight) in struct "
       "Challenge"},
      {challenge_text("pair_values", "[[0,5],[5]]"),
       "invalid length: `pair_values`[1] has 1 entries, expected 2 (one per weight) in struct "
       "Challenge"},
  };
  // Created after the table, so the allocations made for its strings come before the measurement
  // starts.
  const vumo_testing::LiveBlocks live;
  for (const Case& c : cases) {
    vumo::Result<Challenge> challenge = read_challenge_json(c.text);
    ASSERT_FALSE(challenge.ok()) << c.text;
    const std::string message = str(challenge.error().message());
    // Only the beginning is compared, because the "invalid JSON: " case is followed by details of
    // the syntax error that the table leaves out. The next check makes sure that such a message
    // still names the record.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.text;
    EXPECT_NE(message.find("struct Challenge"), std::string::npos) << message;
  }
  // Checked after the loop, when the results and message copies of all cases have been destroyed;
  // whatever is still held then was left behind by a failed read.
  EXPECT_EQ(live.still_held(), "");
}

TEST(SolutionDataJson, RoundTripsAndConverts) {
  SolutionData data;
  // The repeated 3, the unsorted order and the largest 64-bit index must all survive: neither the
  // JSON form nor the conversion below removes duplicates, sorts or checks indices against an
  // instance.
  data.items.assign({3, 0, ~uint64_t{0}, 3});
  const vumo::String text = write_solution_data_json(data);
  EXPECT_EQ(str(text), "{\"items\":[3,0,18446744073709551615,3]}");
  vumo::Result<SolutionData> back = read_solution_data_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value(), data);
  EXPECT_EQ(to_solution_data(to_solution(data)), data);

  // An empty selection is valid as long as the field is there; an object without `items` is an
  // error in the next test.
  vumo::Result<SolutionData> empty = read_solution_data_json("{\"items\":[]}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().items.empty());
}

TEST(SolutionDataJson, BadInputsNameTheProblemAndTheRecord) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // 18446744073709551616 is one above the 64-bit range and is reported as a floating point number,
  // while -1 is still an integer and fails on its range. A trailing comma in the array is a syntax
  // error, not an extra item.
  const Case cases[] = {
      {"[1]", "invalid type: array, expected struct SolutionData"},
      {"{}", "missing field `items`, expected struct SolutionData"},
      {"{\"items\":[],\"extra\":0}",
       "unknown field `extra`, expected field identifier `items` of struct SolutionData"},
      {"{\"items\":[1,-1]}",
       "invalid value: integer `-1` at `items`[1], expected an unsigned 64-bit integer in struct "
       "SolutionData"},
      {"{\"items\":[18446744073709551616]}",
       "invalid type: floating point number at `items`[0], expected an unsigned 64-bit integer in "
       "struct SolutionData"},
      {"{\"items\":\"AAAA\"}",
       "invalid type: string at `items`, expected an array of unsigned 64-bit integers in struct "
       "SolutionData"},
      {"{\"items\":[1,]}", "invalid JSON: "},
  };
  for (const Case& c : cases) {
    vumo::Result<SolutionData> data = read_solution_data_json(c.text);
    ASSERT_FALSE(data.ok()) << c.text;
    const std::string message = str(data.error().message());
    // A prefix is enough here for the same reason as in the Challenge cases: the text after
    // "invalid JSON: " is not listed in the table.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.text;
    EXPECT_NE(message.find("struct SolutionData"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vumo_challenges::knapsack
