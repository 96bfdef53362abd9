#include "algorithms/knapsack/quad_quick/quad_quick.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "vumo_host/allocator.h"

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

  std::optional<vumo::HyperparameterMap> maps[3];
  maps[1] = map_of("{}");
  maps[2] = map_of(R"({"a": 1, "b": [true, null]})");

  const int64_t before = vumo_host::allocator_counts().live_blocks;
  for (const Challenge* challenge : {&empty, &small}) {
    for (const auto& map : maps) {
      int calls = 0;
      vumo::ErrorPtr error =
          quad_quick::solve_challenge(*challenge, vumo::HostCallback(&calls, &kRecording), map);
      ASSERT_TRUE(error);
      EXPECT_EQ(error.message(), "This algorithm is no longer compatible.");
      EXPECT_EQ(error.message().size(), 39u);
      EXPECT_EQ(calls, 0) << "the host callback was invoked";
    }
  }
  EXPECT_EQ(vumo_host::allocator_counts().live_blocks, before);
}

// Runs quad_quick::help in a child whose standard output is a pipe, and
// returns what reached the pipe; the child's exit status goes to `status`.
std::string help_output(int& status) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    quad_quick::help();
    _exit(0);
  }
  close(fds[1]);
  std::string bytes;
  char buffer[64];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  close(fds[0]);
  waitpid(pid, &status, 0);
  return bytes;
}

TEST(QuadQuickHelp, WritesExactlyItsText) {
  int status = -1;
  EXPECT_EQ(help_output(status), "No help information available.\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(QuadQuickHelp, UnwritableStandardOutputIsAFailureNamingIt) {
  EXPECT_EXIT(
      {
        close(STDOUT_FILENO);
        try {
          quad_quick::help();
        } catch (const vumo::Failure&) {
          _exit(3);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "cannot write to standard output: Bad file descriptor");
}

}  // namespace
