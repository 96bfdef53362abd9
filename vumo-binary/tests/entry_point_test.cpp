// entry_point and help through the boundary: the built plug-ins loaded by the
// reference host library, every call's buffers counted by the host's own
// allocator.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/challenges.h"
#include "tests/support/leak_check.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/messages.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_testing::empty_challenge_handle;
using vumo_testing::kPanic;
using vumo_testing::kRetired;

constexpr char kQuadQuick[] = "vumo_knapsack_quad_quick";
constexpr char kEcho[] = "vumo_test_echo_plugin";

// Text with `open` arrays and objects open at once, the outer object included.
std::string nested(int open) {
  std::string text = "{\"a\":";
  for (int i = 1; i < open; ++i) text += '[';
  for (int i = 1; i < open; ++i) text += ']';
  return text + "}";
}

struct Row {
  const char* name;
  std::optional<std::string> text;  // absent when empty
  std::string expected;             // message the host receives
  uint64_t extra_capacity = 0;      // buffer bytes beyond the text
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// Calls entry_point once and checks what every call must leave behind: no
// buffer of the call still held, and a failure report on standard error
// exactly when the call was contained.
vumo_host::CallOutcome call_and_check(const vumo_host::Plugin& plugin, const Row& row,
                                      const std::string& report_source, void* context = nullptr,
                                      const void* operations = nullptr) {
  const vumo_testing::LiveBlocks blocks;
  ::testing::internal::CaptureStderr();
  vumo_host::CallOutcome outcome = vumo_host::call_entry_point(
      plugin, empty_challenge_handle(), context, operations, {row.text, row.extra_capacity});
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(blocks.still_held(), "") << "after the call";
  if (outcome.message == kPanic) {
    EXPECT_NE(report.find(report_source), std::string::npos) << report;
  } else {
    EXPECT_EQ(report, "");
  }
  return outcome;
}

// ---- The real plug-in -------------------------------------------------------

// The suite's plug-in has a budget no table row can spend: deep texts cost
// more than the default.
class QuadQuickPlugin : public vumo_testing::PluginSuite<::testing::TestWithParam<Row>> {};

TEST_P(QuadQuickPlugin, HyperparameterText) {
  const Row& row = GetParam();
  const vumo_host::CallOutcome outcome =
      call_and_check(plugin(kQuadQuick), row, "vumo-binary/src/entry_point.cpp:");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, QuadQuickPlugin,
    ::testing::Values(Row{"Absent", std::nullopt, kRetired}, Row{"Empty", "", kPanic},
                      Row{"EmptyInABuffer", "", kPanic, 16},
                      Row{"WhitespaceOnly", " \t\r\n ", kPanic}, Row{"EmptyObject", "{}", kRetired},
                      Row{"EmptyObjectWithWhitespace", " \t\n{ \r\n\t }\r\n ", kRetired},
                      Row{"MembersBThenA", R"({"b": 1, "a": 2})", kRetired},
                      Row{"RepeatedKey", R"({"a": 1, "a": 2})", kRetired},
                      Row{"BufferLargerThanText", R"({"a": [1, 2.5, "x", null, true]})", kRetired,
                          40},
                      Row{"TrailingLetter", "{} x", kPanic},
                      Row{"SecondClosingBrace", "{}}", kPanic}, Row{"TrailingComma", "{},", kPanic},
                      Row{"Array", "[]", kPanic}, Row{"Null", "null", kPanic},
                      Row{"Number", "12", kPanic}, Row{"String", R"("text")", kPanic},
                      Row{"ByteOrderMark", "\xEF\xBB\xBF{}", kPanic},
                      Row{"FormFeed", "\f{}", kPanic}, Row{"Nesting127", nested(127), kRetired},
                      Row{"Nesting128", nested(128), kPanic}, Row{"NotJson", R"({"a": })", kPanic},
                      Row{"UnterminatedObject", R"({"a": 1)", kPanic}),
    row_name);

TEST_F(QuadQuickPlugin, ParseFailureReportNamesTheReaderErrorAndPosition) {
  ::testing::internal::CaptureStderr();
  const vumo_host::CallOutcome outcome =
      vumo_host::call_entry_point(plugin(kQuadQuick), empty_challenge_handle(), nullptr, nullptr,
                                  {std::string("{\n  \"a\": x}"), 0});
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.message, kPanic);
  EXPECT_NE(report.find("vumo-binary/src/entry_point.cpp:"), std::string::npos) << report;
  EXPECT_NE(report.find("an expected result held an error: "), std::string::npos) << report;
  EXPECT_NE(report.find(" at line 2 column 8"), std::string::npos) << report;
}

// When the capacity word says absent, the other two words are not read.
TEST_F(QuadQuickPlugin, AbsentRecordIgnoresItsOtherWords) {
  vumo_hyperparameters_text record = {VUMO_TEXT_ABSENT, 0xdeadbeefdeadbeefULL, ~0ULL};
  const vumo_testing::LiveBlocks blocks;
  vumo_error* error =
      plugin(kQuadQuick).entry_point()(empty_challenge_handle(), nullptr, nullptr, &record);
  ASSERT_NE(error, nullptr);
  // Off the machine stack, where the store guard stops the plug-in's write.
  const auto length = std::make_unique<uint64_t>(0);
  const char* message = error->operations->message(error, length.get());
  EXPECT_EQ(std::string(message, *length), kRetired);
  error->operations->release(error);
  EXPECT_EQ(blocks.still_held(), "");
  // The record stays the caller's, unchanged.
  EXPECT_EQ(record.capacity, VUMO_TEXT_ABSENT);
  EXPECT_EQ(record.data, 0xdeadbeefdeadbeefULL);
}

TEST_F(QuadQuickPlugin, ManyThreadsReleaseEverythingAndChargeTheMeters) {
  const vumo_host::Plugin& quad_quick = plugin(kQuadQuick);
  const vumo_host::MeteringCounters before = quad_quick.counters();
  const vumo_testing::LiveBlocks blocks;
  vumo_host::RunOptions options;
  // An odd number of identical calls: an even one would leave the signature
  // where it was.
  options.threads = 7;
  options.calls_per_thread = 51;
  const std::string text = R"({"z": {"y": [1, 2, 3]}, "x": "text"})";
  options.hyperparameters.text = text;
  const vumo_host::RunReport report = vumo_host::run(quad_quick, empty_challenge_handle(), options);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.message, kRetired);
  EXPECT_EQ(report.calls, 357u);
  EXPECT_EQ(report.callback_calls, 0u) << "quad_quick invoked the host callback";
  EXPECT_EQ(blocks.still_held(), "");
  // Every block the plug-in took was given back, the returned error values
  // included (the host releases them through their own operations). The
  // text buffers were obtained by the host and released by the plug-in, so
  // each call lowers the current count by one buffer.
  EXPECT_EQ(report.counters.curr_memory_usage,
            before.curr_memory_usage - static_cast<int64_t>(report.calls * text.size()));
  EXPECT_GT(report.counters.total_memory_usage, before.total_memory_usage);
  EXPECT_LT(report.counters.fuel_remaining, before.fuel_remaining);
  EXPECT_NE(report.counters.runtime_signature, before.runtime_signature);
}

// Loading runs none of the plug-in's code: in a fresh process the meters
// hold their load-time values and the host has handed out no block.
TEST(QuadQuickPluginLoad, ChangesNoCounter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, nothing loaded yet
  EXPECT_EXIT(
      {
        const vumo_testing::LiveBlocks blocks;
        const vumo_host::Plugin plugin = vumo_testing::load_plugin(kQuadQuick);
        const vumo_host::MeteringCounters counters = plugin.counters();
        const bool untouched = counters.fuel_remaining == 10000 &&
                               counters.runtime_signature != 0 && counters.curr_memory_usage == 0 &&
                               counters.total_memory_usage == 0 && counters.max_memory_usage == 0 &&
                               blocks.still_held().empty();
        std::_Exit(untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QuadQuickPluginHelp, AbortsWhenStandardOutputCannotBeWritten) {
  EXPECT_DEATH(
      {
        const vumo_host::Plugin plugin = vumo_testing::load_plugin(kQuadQuick);
        close(STDOUT_FILENO);
        plugin.help()();
      },
      "cannot write to standard output");
}

// The same sources without the pass: same answers, meters untouched.
TEST(QuadQuickUnmeteredPlugin, SameAnswersWithoutMetering) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin("vumo_knapsack_quad_quick_unmetered");
  const vumo_host::MeteringCounters before = plugin.counters();
  EXPECT_EQ(call_and_check(plugin, Row{"Object", R"({"a": 1})", kRetired},
                           "vumo-binary/src/entry_point.cpp:")
                .message,
            kRetired);
  EXPECT_EQ(call_and_check(plugin, Row{"Array", "[1]", kPanic}, "vumo-binary/src/entry_point.cpp:")
                .message,
            kPanic);
  const vumo_host::MeteringCounters after = plugin.counters();
  EXPECT_EQ(after.fuel_remaining, before.fuel_remaining);
  EXPECT_EQ(after.runtime_signature, before.runtime_signature);
}

// ---- The echo plug-in: what the algorithm receives --------------------------

class EchoPlugin : public vumo_testing::PluginSuite<::testing::TestWithParam<Row>> {};

TEST_P(EchoPlugin, MapReceived) {
  const Row& row = GetParam();
  EXPECT_EQ(call_and_check(plugin(kEcho), row, "vumo-binary/tests/echo_plugin.cpp:").message,
            row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, EchoPlugin,
    ::testing::Values(
        Row{"Absent", std::nullopt, "absent"}, Row{"EmptyObject", "{}", "present:"},
        Row{"EmptyObjectWithWhitespace", " { \t} \n", "present:"},
        Row{"MembersBThenAIterateAThenB", R"({"b": 1, "a": 2})", "present:a=2;b=1"},
        Row{"RepeatedKeyKeepsTheLastValue", R"({"a": 1, "a": 2})", "present:a=2"},
        Row{"ByteWiseKeyOrder", "{\"ab\": 1, \"a\": 2, \"B\": 3, \"\xC3\xA9\": 4, \"\": 5}",
            "present:=5;B=3;a=2;ab=1;\xC3\xA9=4"},
        Row{"NestedValues", R"({"k": {"z": 1, "y": [true, null, "s", -2]}})",
            R"(present:k={"y":[true,null,"s",-2],"z":1})"},
        // A text that does not parse never reaches the algorithm.
        Row{"BadTextDoesNotCallTheAlgorithm", R"({"a": 1} {)", kPanic},
        Row{"FailureInsideTheAlgorithm", R"({"!fail": true, "big": [1, 2, 3, 4, 5, 6]})", kPanic},
        Row{"StandardLibraryExceptionInsideTheAlgorithm", R"({"!std": true})", kPanic}),
    row_name);

// Keeps the item lists it is handed.
struct RecordingSink final : vumo_host::SolutionSink {
  void save(const uint64_t* items, uint64_t count) noexcept override {
    saved.emplace_back(items, items + count);
  }
  std::vector<std::vector<uint64_t>> saved;
};

TEST_F(EchoPlugin, HostCallbackReachesTheHostUnchanged) {
  RecordingSink sink;
  vumo_host::CountingCallback callback(&sink);
  const vumo_host::CallOutcome outcome = call_and_check(
      plugin(kEcho), Row{"Callback", R"({"!callback": 1})", ""},
      "vumo-binary/tests/echo_plugin.cpp:", callback.context(), callback.operations());
  EXPECT_EQ(outcome.message, "present:!callback=1");
  EXPECT_EQ(callback.calls(), 1u);
  EXPECT_EQ(sink.saved, (std::vector<std::vector<uint64_t>>{{0, 2}}));
}

// ---- What is not contained --------------------------------------------------

TEST(EchoPluginDeath, ForeignExceptionInsideTheAlgorithmAborts) {
  EXPECT_DEATH(
      {
        const vumo_host::Plugin plugin = vumo_testing::load_plugin(kEcho);
        vumo_host::call_entry_point(plugin, empty_challenge_handle(), nullptr, nullptr,
                                    {std::string(R"({"!foreign": 1})"), 0});
      },
      "terminate called after throwing an instance of 'echo::ForeignFailure'");
}

[[noreturn]] void throw_from_host(void*, const uint64_t*, uint64_t) {
  throw std::runtime_error("host callback failed");
}
constexpr vumo_knapsack_callback_operations kThrowing = {sizeof(kThrowing), &throw_from_host};

TEST(EchoPluginDeath, ExceptionOutOfTheHostCallbackAborts) {
  EXPECT_DEATH(
      {
        const vumo_host::Plugin plugin = vumo_testing::load_plugin(kEcho);
        vumo_host::call_entry_point(plugin, empty_challenge_handle(), nullptr, &kThrowing,
                                    {std::string(R"({"!callback": 1})"), 0});
      },
      "terminate called after throwing an instance of 'std::runtime_error'");
}

TEST(EchoPluginDeath, FailureInsideHelpAborts) {
  EXPECT_DEATH(
      {
        const vumo_host::Plugin plugin = vumo_testing::load_plugin(kEcho);
        plugin.help()();
      },
      "echo help failing on purpose");
}

}  // namespace
