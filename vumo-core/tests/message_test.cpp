// Joining message pieces: text as it is, integers of every width and sign in
// full decimal, nothing between the pieces.
#include "vumo/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string joined(std::initializer_list<vumo::MessagePiece> pieces) {
  const vumo::String message = vumo::join_message(pieces);
  // Built from data and size, so a NUL inside the message is kept instead of ending the string.
  return std::string(message.data(), message.size());
}

TEST(JoinMessage, TextAsItIsNumbersInFullDecimal) {
  const vumo::String owned = vumo::make_string("owned");
  // The explicit length 3 keeps the NUL and the b; without it the view would end after a.
  const std::string_view with_nul("a\0b", 3);
  EXPECT_EQ(joined({}), "");
  EXPECT_EQ(joined({"Item (", uint64_t{10}, ") is out of bounds"}), "Item (10) is out of bounds");
  EXPECT_EQ(joined({std::numeric_limits<uint64_t>::max()}), "18446744073709551615");
  EXPECT_EQ(joined({std::numeric_limits<int64_t>::min()}), "-9223372036854775808");
  // uint8_t is normally a character type, so 255 must come out as digits, not as one raw
  // character.
  EXPECT_EQ(joined({int32_t{-5}, "|", uint32_t{0}, "|", std::size_t{7}, "|", uint8_t{255}}),
            "-5|0|7|255");
  // 5 + 3 + 0 = 8 bytes, given explicitly because of the NUL.
  EXPECT_EQ(joined({owned, with_nul, ""}), std::string("owneda\0b", 8));
}

TEST(JoinError, TheErrorCarriesTheJoinedMessage) {
  const vumo::ErrorPtr error =
      vumo::join_error({"Total weight (", 51u, ") exceeded max weight (", 50u, ")"});
  // Stops the test here on an empty error, before message() is called on it.
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(), "Total weight (51) exceeded max weight (50)");
}

}  // namespace
