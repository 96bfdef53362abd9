/*
 * Fixes the text form of a Solution: an item count and the indices as 64-bit little-endian words,
 * compressed with zlib and then written as base64. The helpers build these layers one at a time,
 * so a test can damage one and leave the others valid. Good selections must come back equal after
 * write_solution_text and read_solution_text. Bad texts must return an error that tells which
 * layer failed, and must leave no memory held. Item counts are also judged against the compressed
 * size and against kMaxSolutionPayloadBytes.
 */
#include "vumo-challenges/src/knapsack/solution_text.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/leak_check.h"
#include "vumo/base64.h"

namespace vumo_challenges::knapsack {
namespace {

// Expected somewhere in each error message of the reader, whatever the layer that failed.
constexpr std::string_view kWording =
    "expected a base64 encoded, compressed, binary-serialised Solution";

Solution solution_of(std::vector<uint64_t> items) {
  Solution solution;
  solution.items.assign(items.begin(), items.end());
  return solution;
}

// Shifting instead of copying memory gives the same bytes on any host: 0x0102030405060708 becomes
// 08 07 06 05 04 03 02 01.
std::vector<uint8_t> le64(std::initializer_list<uint64_t> words) {
  std::vector<uint8_t> bytes;
  for (const uint64_t word : words) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  return bytes;
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& bytes) {
  // compressBound gives the largest size the output can need. compress2 then replaces size with
  // the length really used, and the resize below cuts the rest, which would otherwise count as
  // bytes after the end of the stream.
  uLongf size = compressBound(bytes.size());
  std::vector<uint8_t> out(size);
  // An ASSERT macro returns without a value and so cannot be used in a function that returns a
  // vector.
  EXPECT_EQ(compress2(out.data(), &size, bytes.data(), bytes.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  const vumo::String text = vumo::base64_encode(bytes);
  return std::string(text.data(), text.size());
}

std::string text_of_payload(const std::vector<uint8_t>& payload) {
  return base64(zlib_compress(payload));
}

TEST(SolutionText, RoundTrips) {
  std::vector<uint64_t> many;
  // 100003 is prime, so these are 100000 different indices in a scattered order (12 gives 95028,
  // 13 gives 2944). A reader that sorted them would fail the comparison.
  for (uint64_t i = 0; i < 100000; ++i) many.push_back(i * 7919 % 100003);
  for (const auto& items : {std::vector<uint64_t>{}, std::vector<uint64_t>{0},
                            std::vector<uint64_t>{5, 5, ~uint64_t{0}, 1}, many}) {
    const Solution solution = solution_of(items);
    const vumo::String text = write_solution_text(solution);
    vumo::Result<Solution> back = read_solution_text(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), solution) << items.size() << " items";
  }
}

TEST(SolutionText, LayoutIsCountThenLittleEndianIndices) {
  // Written by hand, layer by layer, and read back by the library.
  vumo::Result<Solution> read =
      read_solution_text(text_of_payload(le64({2, 9, 0x0102030405060708ULL})));
  // The leading 2 is the count, so two items must come back and not three.
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value(), solution_of({9, 0x0102030405060708ULL}));

  // And the library's text peels into the same layers.
  const vumo::String text = write_solution_text(solution_of({9, 0x0102030405060708ULL}));
  vumo::Result<vumo::Vector<uint8_t>> compressed = vumo::base64_decode(text);
  ASSERT_TRUE(compressed.ok());
  std::vector<uint8_t> payload(64);
  // uncompress takes the capacity in size and returns the real length there. The payload is 3 * 8
  // = 24 bytes, so 64 is room enough.
  uLongf size = payload.size();
  ASSERT_EQ(uncompress(payload.data(), &size, compressed.value().data(), compressed.value().size()),
            Z_OK);
  payload.resize(size);
  EXPECT_EQ(payload, le64({2, 9, 0x0102030405060708ULL}));
}

std::string expected_message(std::string_view problem) {
  return "invalid solution text: " + std::string(problem) + ", " + std::string(kWording);
}

TEST(SolutionText, GarbageAtEveryLayerIsAClearError) {
  std::vector<uint8_t> valid_stream = zlib_compress(le64({1, 4}));
  // A zlib stream ends in a 4-byte checksum, so dropping 5 bytes also cuts into the compressed
  // data itself.
  std::vector<uint8_t> truncated_stream(valid_stream.begin(), valid_stream.end() - 5);
  std::vector<uint8_t> corrupt_stream = valid_stream;
  corrupt_stream[0] ^= 0xff;  // breaks the zlib header
  std::vector<uint8_t> trailing = valid_stream;
  trailing.push_back(0);
  trailing.push_back(1);
  struct Case {
    std::string text;
    std::string problem_prefix;
  };
  // Entries built with expected_message compare the whole message; the others stop where details
  // of the failure follow. A count of 3 with 16 bytes behind it is reported as 2 whole items. The
  // two huge counts must be refused on the claim alone: 2^60 items would be 2^63 bytes, and for
  // the largest count the byte size no longer fits in 64 bits.
  const Case cases[] = {
      {"", "invalid solution text: the compressed data is truncated"},
      {"not base64!", "invalid solution text: bad base64 ("},
      {"QUJD=", "invalid solution text: bad base64 ("},
      {base64({'h', 'e', 'l', 'l', 'o'}), "invalid solution text: corrupt compressed data ("},
      {base64(corrupt_stream), "invalid solution text: corrupt compressed data ("},
      {base64(truncated_stream), expected_message("the compressed data is truncated")},
      {text_of_payload({1, 2, 3}),
       expected_message("the payload has 3 bytes, too short for its item count")},
      {text_of_payload(le64({3, 1, 2})),
       expected_message("the payload holds 2 whole items but its count says 3")},
      {text_of_payload([] {
         // Two words are 16 bytes; with the last one removed, 7 remain after the count, which is
         // less than one whole item.
         auto p = le64({1, 1});
         p.pop_back();
         return p;
       }()),
       expected_message("the payload holds 0 whole items but its count says 1")},
      {text_of_payload(le64({1, 1, 2})),
       expected_message("the payload is longer than its count of 1 items")},
      {text_of_payload([] {
         // A single byte after a count of zero is already too much, even though it is not a whole
         // item.
         auto p = le64({0});
         p.push_back(0);
         return p;
       }()),
       expected_message("the payload is longer than its count of 0 items")},
      {base64(trailing), expected_message("2 bytes follow the end of the compressed data")},
      {text_of_payload(le64({uint64_t{1} << 60})),
       expected_message(
           "the payload claims 1152921504606846976 items, more than the compressed data can hold")},
      {text_of_payload(le64({~uint64_t{0}})),
       expected_message("the payload claims 18446744073709551615 items, more than the compressed "
                        "data can hold")},
  };
  const vumo_testing::LiveBlocks live;
  for (const Case& c : cases) {
    vumo::Result<Solution> solution = read_solution_text(c.text);
    ASSERT_FALSE(solution.ok()) << c.text;
    const std::string message(solution.error().message());
    EXPECT_EQ(message.substr(0, c.problem_prefix.size()), c.problem_prefix) << c.text;
    EXPECT_NE(message.find(kWording), std::string::npos) << message;
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(SolutionText, ClaimsAreBoundedByTheSizeLimit) {
  // Over a megabyte of incompressible bytes could honestly inflate past the
  // limit, so the claim is measured against the limit itself.
  const uint64_t items = kMaxSolutionPayloadBytes / 8;  // one item over the limit
  // The payload begins with the count alone; the bytes appended below are filler, far fewer than
  // the claimed items would need.
  std::vector<uint8_t> payload = le64({items});
  uint64_t noise = 0x9e3779b97f4a7c15ULL;
  // 1200 << 10 is 1228800 bytes, and 1032 times that is about 1.27 billion, more than the
  // 1073741824 bytes that 134217728 items take. The check against the compressed size would
  // therefore let the claim pass, and only the limit can refuse it.
  for (int i = 0; i < (1200 << 10); ++i) {
    noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top byte is used because the low bits of such a generator repeat after short periods,
    // and zlib could compress them.
    payload.push_back(static_cast<uint8_t>(noise >> 56));
  }
  const std::string text = text_of_payload(payload);
  const vumo_testing::LiveBlocks live;
  {
    // The inner block ends the life of the result and its message before the memory check after
    // it.
    vumo::Result<Solution> solution = read_solution_text(text);
    ASSERT_FALSE(solution.ok());
    EXPECT_EQ(
        std::string(solution.error().message()),
        expected_message("the payload claims 134217728 items, more than the size limit allows"));
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(SolutionText, DeflateRatioBoundHoldsForTheMostCompressibleInput) {
  // The honest-size bound assumes deflate expands at most 1032:1.
  const std::vector<uint8_t> zeros(8 << 20, 0);
  const std::vector<uint8_t> compressed = zlib_compress(zeros);
  // 8388608 zeros divided by 1032 is about 8128.5, so the compressed form must take at least 8129
  // bytes.
  EXPECT_LE(zeros.size(), compressed.size() * 1032);
  // A large all-zero selection is still read back: its count fits the bound.
  Solution solution;
  // The payload is 8388616 bytes, nearly all zero, which brings an honest count as close to the
  // ratio bound as the format allows. A tighter bound in the reader would reject this valid text.
  solution.items.assign(1 << 20, 0);
  vumo::Result<Solution> back = read_solution_text(write_solution_text(solution));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value().items.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace vumo_challenges::knapsack
