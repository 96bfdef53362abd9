// The parent's reading of an isolated child's messages: a child is not
// trusted, so every frame is checked (kind, bounded length, order) before it
// counts, and a well-formed stream reads the same in any pieces.
#include "host/src/child_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/tests/solution_fixture.h"

namespace {

using vumo_host::detail::FrameHeader;
using vumo_host::detail::FrameKind;
using vumo_host_testing::small_challenge;

// Builds one frame as bytes: the header's own memory, in the machine's byte order, then the
// payload. The length always matches the payload, so a frame that claims a false length has to be
// put together by hand. A nonzero `zero` makes a frame whose reserved word is set.
std::string frame(uint32_t kind, const std::string& payload, uint32_t zero = 0) {
  FrameHeader header;
  header.kind = kind;
  header.zero = zero;
  header.length = payload.size();
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
  return bytes + payload;
}

// Named kinds come through here; a plain number takes the overload above, which lets a test send a
// kind that FrameKind does not name.
std::string frame(FrameKind kind, const std::string& payload) {
  return frame(static_cast<uint32_t>(kind), payload);
}

// Lays the values end to end as raw bytes, with no count and no padding: two uint64_t give 16
// bytes, an empty list gives an empty payload.
template <class T>
std::string words(std::initializer_list<T> values) {
  std::string bytes;
  for (const T value : values) bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
  return bytes;
}

std::string started(int64_t budget) { return frame(FrameKind::kStarted, words<int64_t>({budget})); }
std::string solution(std::initializer_list<uint64_t> items) {
  return frame(FrameKind::kSolution, words<uint64_t>(items));
}
// The payload is the success word, five counters and then the message, so the message starts at
// byte 48. The counters count down from 9 so that each place holds a different value:
// fuel_remaining reads 9 and max_memory_usage reads 5.
std::string finished(uint64_t ok, const std::string& message) {
  return frame(FrameKind::kFinished, words<uint64_t>({ok, 9, 8, 7, 6, 5}) + message);
}

TEST(ChildMessages, AWellFormedCallReadsTheSameInAnyPieces) {
  const std::string stream = started(77) + solution({0, 1}) + solution({2, 3}) +
                             frame(FrameKind::kInvalidSolution, words<uint64_t>({1000})) +
                             solution({1, 2}) + solution({}) + finished(0, "boom");
  const auto challenge = small_challenge();
  // Besides the whole stream, single bytes split every field, 7 falls out of step with the
  // eight-byte words, and 16 is the size of two 32-bit words and a 64-bit length.
  for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{16}}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece << " bytes");
    // A new scorer and reader for each piece size, so that no counts or half-read frame carry over
    // from the round before.
    vumo_host::SolutionScorer scorer(challenge);
    // The number of items bounds a solution frame: four weights allow at most 4 * 8 = 32 bytes of
    // indices.
    vumo_host::detail::ChildMessages messages(scorer, challenge.weights.size());
    for (std::size_t at = 0; at < stream.size(); at += piece)
      messages.feed(stream.data() + at, std::min(piece, stream.size() - at));
    EXPECT_EQ(messages.fault(), std::nullopt);
    EXPECT_EQ(messages.budget(), 77);
    ASSERT_TRUE(messages.finished());
    // A success word of 0 is a proper end of a failed call, not a fault in the stream, so fault()
    // stays empty while call_ok() is false.
    EXPECT_FALSE(messages.call_ok());
    EXPECT_EQ(messages.error_message(), "boom");
    ASSERT_TRUE(messages.final_counters().has_value());
    EXPECT_EQ(messages.final_counters()->fuel_remaining, 9);
    EXPECT_EQ(messages.final_counters()->max_memory_usage, 5);
    const vumo_host::ScoredSolutions scored = scorer.result();
    // All five saves count: the four solution frames, the empty one among them, and the
    // kInvalidSolution frame. The empty solution comes last and must not displace the best one,
    // {1, 2}.
    EXPECT_EQ(scored.saved, 5u);
    EXPECT_EQ(scored.invalid, 2u);
    EXPECT_EQ(scored.best, (vumo_host::BestSolution{50, {1, 2}}));
  }
}

// The child's encoding of the counters is the parent's reading of them,
// every counter in its place and of its sign.
TEST(ChildMessages, CountersCrossTheChannelUnchanged) {
  // The values all differ, so two swapped counters would show. The signed ones include negatives,
  // and the two unsigned ones have their top bit set, so a reading with the wrong sign or a
  // narrower type would show too.
  vumo_host::MeteringCounters sent;
  sent.fuel_remaining = -3;
  sent.runtime_signature = ~uint64_t{0} - 1;
  sent.curr_memory_usage = -7;
  sent.total_memory_usage = uint64_t{1} << 63;
  sent.max_memory_usage = 11;
  // This local hides the helper of the same name for the rest of the test. It must stay an array
  // here, since sizeof below has to give the size of all the counters.
  vumo_host::detail::CounterWords words;
  vumo_host::detail::encode_counters(sent, words);
  // The eight zero bytes are the success word, 0, which stands before the counters in a finished
  // frame.
  const std::string payload =
      std::string(8, '\0') + std::string(reinterpret_cast<const char*>(words), sizeof(words));
  const auto challenge = small_challenge();
  vumo_host::SolutionScorer scorer(challenge);
  vumo_host::detail::ChildMessages messages(scorer, challenge.weights.size());
  const std::string stream = started(1) + frame(FrameKind::kFinished, payload + "why");
  messages.feed(stream.data(), stream.size());
  ASSERT_EQ(messages.fault(), std::nullopt);
  ASSERT_TRUE(messages.final_counters().has_value());
  const vumo_host::MeteringCounters& read = *messages.final_counters();
  EXPECT_EQ(read.fuel_remaining, sent.fuel_remaining);
  EXPECT_EQ(read.runtime_signature, sent.runtime_signature);
  EXPECT_EQ(read.curr_memory_usage, sent.curr_memory_usage);
  EXPECT_EQ(read.total_memory_usage, sent.total_memory_usage);
  EXPECT_EQ(read.max_memory_usage, sent.max_memory_usage);
  EXPECT_EQ(messages.error_message(), "why");
}

// Each stream is fed to a reader of its own and must leave a fault whose text contains the
// expected part. Most begin with a valid start, so that the frame under test is refused for its
// own flaw and not for coming too early.
TEST(ChildMessages, EveryFaultyFrameIsRefusedAndEndsTheReading) {
  struct Case {
    const char* name;
    std::string stream;
    std::string fault;  // part of the description
  };
  // Only a header, claiming 2^63 bytes with no payload behind it. A reader that waited for the
  // payload before checking the length would report no fault at all.
  FrameHeader endless;
  endless.kind = static_cast<uint32_t>(FrameKind::kSolution);
  endless.length = uint64_t{1} << 63;
  const std::string endless_header(reinterpret_cast<const char*>(&endless), sizeof(endless));
  // Lengths are chosen to reach one check each: five indices make 40 bytes, over the limit of 32,
  // while 12 bytes lie within it but are not a multiple of 8. The overlong message is one byte
  // past kMaxMessageBytes.
  const Case cases[] = {
      {"unknown kind", started(1) + frame(99, ""), "unknown kind 99"},
      {"reserved word set", started(1) + frame(2, words<int64_t>({1}), 5), "reserved word"},
      // Four items: at most 32 bytes of indices. Refused from the header
      // alone, before any payload is awaited.
      {"solution longer than the challenge", started(1) + solution({0, 1, 2, 3, 0}),
       "length 40, outside 0..32"},
      {"endless length", started(1) + endless_header, "outside 0..32"},
      {"indices cut short", started(1) + frame(FrameKind::kSolution, "123456789012"),
       "12 bytes, not whole indices"},
      {"started twice", started(1) + started(2), "out of its order"},
      {"solution before the start", solution({1}), "out of its order"},
      {"host memory before the start", frame(FrameKind::kHostMemory, std::string(32, '\0')),
       "out of its order"},
      // The meters at exit are the parent's own reading, not a message.
      {"counters at exit", started(1) + frame(6, std::string(40, '\0')), "unknown kind 6"},
      {"load failure after the start", started(1) + frame(FrameKind::kLoadFailed, "x"),
       "out of its order"},
      {"bad success word", started(1) + finished(2, ""), "success word is 2"},
      {"message after the end", started(1) + finished(1, "") + solution({1}),
       "after the end of the call"},
      {"message after a load failure", frame(FrameKind::kLoadFailed, "no") + started(1),
       "after the end of the call"},
      {"short start", frame(FrameKind::kStarted, "1234"), "length 4, outside 8..8"},
      {"overlong error message",
       started(1) + finished(0, std::string(vumo_host::detail::kMaxMessageBytes + 1, 'e')),
       "outside 48.."},
  };
  const auto challenge = small_challenge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vumo_host::SolutionScorer scorer(challenge);
    vumo_host::detail::ChildMessages messages(scorer, challenge.weights.size());
    messages.feed(c.stream.data(), c.stream.size());
    // Must be an ASSERT, because the next line dereferences the fault. A failure here leaves the
    // whole test, so the later cases do not run.
    ASSERT_TRUE(messages.fault().has_value());
    EXPECT_NE(messages.fault()->find(c.fault), std::string::npos) << *messages.fault();
    // Nothing after the fault is read.
    const std::string more = solution({1, 2});
    // A valid solution that the first test scores at 50, so reading it would set a best. The empty
    // best also shows that no solution in the faulty stream itself was scored.
    messages.feed(more.data(), more.size());
    EXPECT_EQ(scorer.result().best, std::nullopt);
  }
}

}  // namespace
