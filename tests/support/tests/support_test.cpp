// The shared test support itself: a leak check that misses a held block, a
// runner that reports the wrong status or loses output, a plug-in lookup
// that answers for a target the test never named or a temporary directory
// that outlives its test would weaken every test built on them.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/leak_check.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/plugins.h"
#include "tests/support/temp_files.h"
#include "vumo/plugin.h"

namespace {

TEST(LiveBlocks, NamesTheBlocksStillHeld) {
  const vumo_testing::LiveBlocks live;
  EXPECT_EQ(live.still_held(), "");
  void* first = vumo_alloc(64, 8);
  void* second = vumo_alloc(16, 8);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(live.blocks_since(), 2);
  EXPECT_EQ(live.bytes_since(), 80);
  EXPECT_EQ(live.still_held(), "2 blocks (80 bytes) taken were not released");
  vumo_dealloc(second, 16, 8);
  EXPECT_EQ(live.still_held(), "1 blocks (64 bytes) taken were not released");
  vumo_dealloc(first, 64, 8);
  EXPECT_EQ(live.still_held(), "");
  // A release at another size than the block was taken at never reaches
  // the counts: the allocator stops the process (host/tests/allocator_test.cpp).
}

TEST(LiveBlocks, NamesMoreReleasesThanTakes) {
  void* early = vumo_alloc(8, 8);
  ASSERT_NE(early, nullptr);
  const vumo_testing::LiveBlocks live;
  vumo_dealloc(early, 8, 8);
  EXPECT_EQ(live.still_held(), "1 more blocks were released than were taken");
}

struct ProgramCase {
  const char* name;
  std::vector<std::string> argv;
  bool exited;
  int status;  // exit status, or the signal
  std::string out;
  std::string err;
};

TEST(RunProgram, ReportsHowTheProgramEndedAndAllItWrote) {
  const std::string many(100000, 'x');  // more than a pipe holds, on both pipes
  const ProgramCase cases[] = {
      {"exit status", {"/bin/sh", "-c", "exit 3"}, true, 3, "", ""},
      {"both outputs", {"/bin/sh", "-c", "echo out; echo err >&2"}, true, 0, "out\n", "err\n"},
      {"outputs larger than a pipe",
       {"/bin/sh", "-c", "printf %s \"$0\"; printf %s \"$0\" >&2", many},
       true,
       0,
       many,
       many},
      {"signal", {"/bin/sh", "-c", "kill -KILL $$"}, false, SIGKILL, "", ""},
      {"missing program", {"/nonexistent/program"}, true, 127, "", ""},
      // Standard input is empty: a program reading it ends at once.
      {"standard input", {"/bin/cat"}, true, 0, "", ""},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    const vumo_testing::ChildEnd end = vumo_testing::run_program(c.argv);
    EXPECT_EQ(end.exited, c.exited);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.exit_code(), c.exited ? c.status : -1);
    EXPECT_EQ(end.out, c.out);
    EXPECT_EQ(end.err, c.err);
  }
}

TEST(RunProgram, SetsTheAddressSpaceLimitBeforeTheProgramStarts) {
  const vumo_testing::ChildEnd end =
      vumo_testing::run_program({"/bin/sh", "-c", "ulimit -v"}, {.address_space = 256 << 20});
  EXPECT_EQ(end.exit_code(), 0) << end.err;
  EXPECT_EQ(end.out, "262144\n");  // KiB
}

TEST(RunInChild, CollectsWhatTheBodyWroteAndHowItEnded) {
  const vumo_testing::ChildEnd returned = vumo_testing::run_in_child([] {
    std::printf("to out");
    std::fprintf(stderr, "to err");
  });
  EXPECT_TRUE(returned.exited);
  EXPECT_EQ(returned.status, 0);
  EXPECT_EQ(returned.out, "to out");
  EXPECT_EQ(returned.err, "to err");
  const vumo_testing::ChildEnd aborted = vumo_testing::run_in_child([] { std::abort(); });
  EXPECT_FALSE(aborted.exited);
  EXPECT_EQ(aborted.status, SIGABRT);
  EXPECT_EQ(aborted.exit_code(), -1);
}

TEST(PluginPath, FindsTheNamedTargetsAndRefusesOthers) {
  const std::string path = vumo_testing::plugin_path("vumo_knapsack_quad_quick");
  EXPECT_TRUE(path.ends_with("/libvumo_knapsack_quad_quick.so")) << path;
  try {
    vumo_testing::plugin_path("vumo_knapsack_quad");
    ADD_FAILURE() << "a target the test does not name was found";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "plug-in 'vumo_knapsack_quad' is not among the PLUGINS of this test's "
                 "vumo_add_test()");
  }
}

TEST(TempDir, HoldsWrittenFilesUntilItGoes) {
  std::filesystem::path where;
  {
    const vumo_testing::TempDir dir("vumo-support-test");
    where = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(where));
    const std::string file = dir.write("a.txt", std::string("x\0y", 3));
    EXPECT_EQ(file, (where / "a.txt").string());
    EXPECT_EQ(vumo_testing::read_file(file), std::string("x\0y", 3));
    vumo_testing::write_file(dir / "b.txt", "");
    EXPECT_TRUE(std::filesystem::exists(dir / "b.txt"));
    EXPECT_EQ(vumo_testing::read_file(dir / "missing.txt"), "");
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

class SharedPlugin : public vumo_testing::PluginSuite<> {};

TEST_F(SharedPlugin, IsLoadedOnceWithAnAmpleBudget) {
  const vumo_host::Plugin& first = plugin("vumo_knapsack_quad_quick");
  EXPECT_EQ(first.counters().fuel_remaining, vumo_testing::kAmpleFuel);
  first.set_fuel_remaining(5);
  const vumo_host::Plugin& again = plugin("vumo_knapsack_quad_quick");
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.counters().fuel_remaining, 5);
}

}  // namespace
