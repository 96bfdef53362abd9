/*
 * Checks the two operations from outside: solving must return the fixed error without calling the
 * host, and help must write its exact text or fail when it can't. Solving runs in the test process
 * with a counting callback, while the help tests use child processes so that their standard output
 * can be captured or closed.
 */
#include "algorithms/knapsack/quad_quick/quad_quick.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/leak_check.h"

namespace {

namespace quad_quick = vumo_algorithms::knapsack::quad_quick;
using vumo_challenges::knapsack::Challenge;

// A host callback that records every call it receives.
struct RecordingOperations {
  void (*called)(void* context);
};
void count_call(void* context) { ++*static_cast<int*>(context); }
constexpr RecordingOperations kRecording = {&count_call};

vumo::HyperparameterMap map_of(std::string_view text) {
  auto parsed = vumo::parse_hyperparameters(text);
  EXPECT_TRUE(parsed.ok());
  return std::move(parsed).value();
}

TEST(QuadQuickSolve, FailsAtOnceWhateverItIsGiven) {
  Challenge empty;
  Challenge small;
  small.num_items = 2;
  small.weights = {3, 4};
  small.values = {5, 6};
  small.pair_values.emplace_back(vumo::Vector<int32_t>{0, 1});
  small.pair_values.emplace_back(vumo::Vector<int32_t>{1, 0});
  small.max_weight = 3;

  // maps[0] stays empty, so the loops cover no map, an empty map and a filled one, each with both
  // challenges: six calls.
  std::optional<vumo::HyperparameterMap> maps[3];
  maps[1] = map_of("{}");
  maps[2] = map_of(R"({"a": 1, "b": [true, null]})");

  // Created after the inputs, and queried once the loop has destroyed each returned error.
  const vumo_testing::LiveBlocks blocks;
  for (const Challenge* challenge : {&empty, &small}) {
    for (const auto& map : maps) {
      int calls = 0;
      vumo::ErrorPtr error =
          quad_quick::solve_challenge(*challenge, vumo::HostCallback(&calls, &kRecording), map);
      // ASSERT stops the test here, since the lines below read the error's message.
      ASSERT_TRUE(error);
      EXPECT_EQ(error.message(), "This algorithm is no longer compatible.");
      EXPECT_EQ(error.message().size(), 39u);
      EXPECT_EQ(calls, 0) << "the host callback was invoked";
    }
  }
  EXPECT_EQ(blocks.still_held(), "");
}

TEST(QuadQuickHelp, WritesExactlyItsText) {
  // In a child whose standard output is a pipe: exactly what reached it.
  const vumo_testing::ChildEnd end = vumo_testing::run_in_child([] { quad_quick::help(); });
  EXPECT_EQ(end.out, "No help information available.\n");
  EXPECT_TRUE(end.exited && end.status == 0) << end.status;
}

TEST(QuadQuickHelp, UnwritableStandardOutputIsAFailureNamingIt) {
  // The statement runs in a child, so closing standard output leaves the test runner's own open.
  // Exit code 3 means the failure was caught and 0 that help returned normally; the expected text
  // is matched against the child's standard error.
  EXPECT_EXIT(
      {
        close(STDOUT_FILENO);
        try {
          quad_quick::help();
        } catch (const vumo::Failure&) {
          // _exit ends the child at once, without running exit handlers or flushing stdio buffers.
          _exit(3);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "cannot write to standard output: Bad file descriptor");
}

}  // namespace
