/*
 * Checks the base64 encoder and decoder against fixed pairs, against each other on generated
 * bytes, and on texts the decoder must refuse. The refusals compare whole messages, so wording,
 * reported character and position are all pinned. Where a LiveBlocks counter is used, it is
 * created before the buffers it watches and read after they are gone.
 */
#include "vumo/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/leak_check.h"

namespace {

// The span points into the caller's text and copies nothing, so that text must outlive it.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    const vumo::String text = vumo::base64_encode(bytes_of(plain));
    EXPECT_EQ(std::string_view(text), encoded);
    auto decoded = vumo::base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(std::string(decoded.value().begin(), decoded.value().end()), plain);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 random(64);
  const vumo_testing::LiveBlocks live;
  for (std::size_t length = 0; length < 300; ++length) {
    vumo::Vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // Random filling may miss some byte values, so this length is overwritten with each value from
    // 0 to 255 once.
    if (length == 256) {
      for (std::size_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    }
    const vumo::String text = vumo::base64_encode(bytes);
    // Each started group of three bytes becomes four characters: 0 bytes give 0, 1 gives 4, 256
    // give 86 groups and so 344.
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
    auto decoded = vumo::base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded.value(), bytes);
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(Base64, RejectsWhatIsNotCanonicalBase64) {
  // The inputs are std::string so that the one with a zero byte keeps its full length of 4. "Zm
  // 9v" has both a bad length and a space, and the length is what must be reported. In "Zh==" the
  // h stands for 33, binary 100001, whose low four bits belong to no byte and must be zero.
  const std::pair<std::string, const char*> cases[] = {
      {"Zg=", "invalid base64 length 3: the text must be whole groups of four characters"},
      {"Zm9vY", "invalid base64 length 5: the text must be whole groups of four characters"},
      {"Zm 9v", "invalid base64 length 5: the text must be whole groups of four characters"},
      {"Zm8*", "invalid base64 character '*' at position 3"},
      {"Zm-v", "invalid base64 character '-' at position 2"},
      {"Zm\n9", "invalid base64 character byte 0x0A at position 2"},
      {"Zm 9", "invalid base64 character byte 0x20 at position 2"},
      {std::string("Zm\0v", 4), "invalid base64 character byte 0x00 at position 2"},
      {"Zm9\xC3", "invalid base64 character byte 0xC3 at position 3"},
      {"Z===", "misplaced base64 padding '=' at position 1"},
      {"====", "misplaced base64 padding '=' at position 0"},
      {"=Zg=", "misplaced base64 padding '=' at position 0"},
      {"Zg==Zg==", "misplaced base64 padding '=' at position 2"},
      {"Zh==", "non-zero unused bits in base64 character 'h' at position 1"},
      {"Zm9=", "non-zero unused bits in base64 character '9' at position 2"},
      {"Zm9vZm/=", "non-zero unused bits in base64 character '/' at position 6"},
  };
  const vumo_testing::LiveBlocks live;
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto decoded = vumo::base64_decode(text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message(), message);
  }
  EXPECT_EQ(live.still_held(), "");
}

}  // namespace
