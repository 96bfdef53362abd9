// The byte-string primitives every metered plug-in defines for itself
// (memchr, memcmp, bcmp, strlen): the plug-in's definitions answer what the C
// library answers over a table of lengths, alignments and positions, and a
// call is charged by the bytes it works through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byte_strings_command.h"
#include "tests/support/challenges.h"
#include "tests/support/charge.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/sanitizers.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_byte_strings_probe::Command;
using vumo_byte_strings_probe::Primitive;
using vumo_testing::Charge;

constexpr char kProbe[] = "vumo_byte_strings_probe";
constexpr char kLegitimate[] = "vumo_check_legitimate_plugin";

class ByteStrings : public vumo_testing::PluginSuite<> {
 protected:
  // What the plug-in answers for `command`, and what the call charged.
  static int64_t answer(Command command, Charge* charge = nullptr) {
    // The plug-in writes its answer there: off this frame, which is on the
    // machine stack, where the store guard stops every metered write.
    const auto result = std::make_unique<int64_t>(-3);
    command.answer = result.get();
    const Charge taken = vumo_testing::charge_of(plugin(kProbe), [&](const vumo_host::Plugin& p) {
      vumo_host::CountingCallback callback;
      const vumo_host::CallOutcome outcome =
          vumo_host::call_entry_point(p, vumo_testing::command_handle(command), callback, {});
      EXPECT_TRUE(outcome.ok) << outcome.message;
    });
    if (charge != nullptr) *charge = taken;
    return *result;
  }
};

int64_t sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Lengths around the word size and beyond several words.
const size_t kLengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100};

// Bytes that catch a sign or a borrow mistaken for a match: the high bit
// set, the byte just below a searched one, zeros next to it.
std::vector<unsigned char> filler(size_t size) {
  static const unsigned char kBytes[] = {0x80, 0xff, 0x7f, 0x01, 0x00, 0x40, 0x41, 0xfe};
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = kBytes[(i * 5 + 3) % sizeof kBytes];
  return bytes;
}

TEST_F(ByteStrings, MemchrFindsTheFirstByteLikeTheCLibrary) {
  for (const size_t offset : {0, 1, 3, 7}) {
    for (const size_t length : kLengths) {
      // Positions: nowhere, first, a middle one, last, just past the end.
      for (const size_t at :
           {size_t{0}, length / 2, length == 0 ? 0 : length - 1, length, ~size_t{0}}) {
        for (const int byte : {0x41, 0x00, 0xff, 0x141 /* searched as 0x41 */}) {
          std::vector<unsigned char> buffer = filler(offset + length + 16);
          unsigned char* text = buffer.data() + offset;
          const unsigned char searched = static_cast<unsigned char>(byte);
          for (size_t i = 0; i < length + 16; ++i)
            if (text[i] == searched) text[i] = static_cast<unsigned char>(searched ^ 0x02);
          if (at != ~size_t{0}) text[at] = searched;
          if (at + 3 < length) text[at + 3] = searched;  // a second one after the first
          const void* expected = std::memchr(text, byte, length);
          const int64_t want =
              expected == nullptr ? -1 : static_cast<const unsigned char*>(expected) - text;
          EXPECT_EQ(answer({Primitive::Memchr, text, nullptr, length, byte}), want)
              << "offset " << offset << " length " << length << " at " << at << " byte " << byte;
        }
      }
    }
  }
}

TEST_F(ByteStrings, MemcmpAndBcmpOrderAndCompareLikeTheCLibrary) {
  for (const size_t offset_a : {0, 5}) {
    for (const size_t offset_b : {0, 3}) {
      for (const size_t length : kLengths) {
        // Where the blocks differ (none, or one position), and how: the
        // first differing byte decides even when a later one says otherwise.
        for (const size_t at : {~size_t{0}, size_t{0}, length / 2, length == 0 ? 0 : length - 1}) {
          for (const auto& [mine, theirs] : {std::pair<int, int>{0x80, 0x7f}, {0x01, 0xff}}) {
            std::vector<unsigned char> buffer_a = filler(offset_a + length + 8);
            std::vector<unsigned char> buffer_b(offset_b + length + 8, 0x55);
            unsigned char* a = buffer_a.data() + offset_a;
            unsigned char* b = buffer_b.data() + offset_b;
            std::memcpy(b, a, length);
            if (at < length) {
              a[at] = static_cast<unsigned char>(mine);
              b[at] = static_cast<unsigned char>(theirs);
              if (at + 1 < length) {
                a[at + 1] = static_cast<unsigned char>(theirs);
                b[at + 1] = static_cast<unsigned char>(mine);
              }
            }
            SCOPED_TRACE(testing::Message()
                         << "offsets " << offset_a << "," << offset_b << " length " << length
                         << " at " << at << " bytes " << mine << "," << theirs);
            const int64_t order = sign(std::memcmp(a, b, length));
            EXPECT_EQ(answer({Primitive::Memcmp, a, b, length}), order);
            EXPECT_EQ(answer({Primitive::Bcmp, a, b, length}), order == 0 ? 0 : 1);
          }
        }
      }
    }
  }
}

TEST_F(ByteStrings, StrlenCountsUpToTheFirstZeroLikeTheCLibrary) {
  for (const size_t offset : {0, 1, 4, 7}) {
    for (const size_t length : kLengths) {
      std::vector<unsigned char> buffer(offset + length + 24);
      unsigned char* text = buffer.data() + offset;
      for (size_t i = 0; i < length + 24 - offset; ++i)
        text[i] = static_cast<unsigned char>(0x80 + (i % 127));
      text[length] = 0;
      text[length + 2] = 0;
      ASSERT_EQ(std::strlen(reinterpret_cast<const char*>(text)), length);
      EXPECT_EQ(answer({Primitive::Strlen, text}), static_cast<int64_t>(length))
          << "offset " << offset << " length " << length;
    }
  }
}

// The loop of each primitive is metered: a call over 4n bytes charges more
// than one over n, by three times what 2n adds to n (the charge is linear in
// the words worked through), and word at a time costs well under the four
// units per byte a byte-by-byte loop would.
TEST_F(ByteStrings, ChargeGrowsWithTheBytesWorkedThrough) {
  const size_t n = 256;
  const std::vector<unsigned char> a(4 * n + 8, 0x20);
  const std::vector<unsigned char> b(4 * n + 8, 0x20);
  std::vector<unsigned char> text(a);
  for (const Primitive primitive :
       {Primitive::Memchr, Primitive::Memcmp, Primitive::Bcmp, Primitive::Strlen}) {
    SCOPED_TRACE(testing::Message() << "primitive " << static_cast<uint64_t>(primitive));
    std::vector<int64_t> fuel;
    for (const size_t length : {n, 2 * n, 4 * n}) {
      Command command{primitive, a.data(), b.data(), length, 'q'};
      if (primitive == Primitive::Strlen) {
        text.assign(a.begin(), a.end());
        text[length] = 0;
        command.a = text.data();
      }
      Charge charge{};
      const int64_t result = answer(command, &charge);
      EXPECT_EQ(result, primitive == Primitive::Memchr   ? -1
                        : primitive == Primitive::Strlen ? static_cast<int64_t>(length)
                                                         : 0);
      fuel.push_back(charge.fuel);
    }
    EXPECT_GT(fuel[2], fuel[0]);
    EXPECT_EQ(fuel[2] - fuel[0], 3 * (fuel[1] - fuel[0]));
    // A sanitizer build reads strlen's bytes one at a time (AddressSanitizer
    // would report the bytes after the terminator), so only the word-at-a-time
    // builds are held to 2 per byte.
    const bool byte_at_a_time = vumo_testing::kSanitized && primitive == Primitive::Strlen;
    const int64_t per_byte = byte_at_a_time ? 4 : 2;
    EXPECT_LT(fuel[2] - fuel[0], per_byte * 3 * static_cast<int64_t>(n))
        << "more than " << per_byte << " per byte";
  }
}

// std::string_view::find in an ordinary plug-in is charged by its loop: the
// checker's legitimate plug-in searches its hyperparameters for a byte that
// is not there, and 4n bytes cost more than n, linearly.
TEST_F(ByteStrings, StringViewFindInAnOrdinaryPluginIsChargedByItsLength) {
  // The first call builds the plug-in's function-local statics: it is left out.
  std::vector<int64_t> fuel;
  for (const size_t length : {8, 512, 1024, 2048}) {
    vumo_host::HyperparameterText hyperparameters{std::string(length, 'x')};
    const Charge charge =
        vumo_testing::charge_of(plugin(kLegitimate), [&](const vumo_host::Plugin& p) {
          vumo_host::CountingCallback callback;
          const vumo_host::CallOutcome outcome = vumo_host::call_entry_point(
              p, vumo_testing::empty_challenge_handle(), callback, hyperparameters);
          EXPECT_TRUE(outcome.ok) << outcome.message;
        });
    if (length != 8) fuel.push_back(charge.fuel);
  }
  EXPECT_GT(fuel[2], fuel[0]);
  EXPECT_EQ(fuel[2] - fuel[0], 3 * (fuel[1] - fuel[0]));
}

}  // namespace
