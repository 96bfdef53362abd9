// The box an isolated call's load runs in: a plug-in's constructors run
// while the loader opens and maps files, before the call's own box is
// closed, and may do no more than the loader (tests/box_plugin.c built with
// BOX_PLUGIN_AT_LOAD).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/tests/solution_fixture.h"
#include "tests/support/plugins.h"
#include "vumo_host/isolated_run.h"

namespace {

using vumo_host::IsolatedOutcome;

struct AtLoadCase {
  const char* name;
  const char* plugin;
  IsolatedOutcome outcome;
};

void PrintTo(const AtLoadCase& c, std::ostream* out) { *out << c.name; }

const AtLoadCase kCases[] = {
    {"fork", "vumo_test_box_fork_at_load_plugin", IsolatedOutcome::kKilled},
    {"create_file", "vumo_test_box_create_file_at_load_plugin", IsolatedOutcome::kKilled},
    {"read_file", "vumo_test_box_read_file_at_load_plugin", IsolatedOutcome::kOk},
};

class LoadingBoxTest : public testing::TestWithParam<AtLoadCase> {};

TEST_P(LoadingBoxTest, ConstructorsMayDoWhatTheLoaderDoesAndNoMore) {
  if (!vumo_host::isolation_box_available())
    GTEST_SKIP() << "MemorySanitizer build: the box is not installed";
  const AtLoadCase& c = GetParam();
  ::unlink(VUMO_BOX_AT_LOAD_FILE);
  vumo_host::IsolatedRunOptions options;
  options.plugin_path = vumo_testing::plugin_path(c.plugin);
  options.hyperparameters.text = "honest";
  options.timeout_seconds = 60;
  const vumo_host::IsolatedRunReport report =
      vumo_host::run_isolated(vumo_host_testing::small_challenge(), options);
  EXPECT_STREQ(vumo_host::outcome_name(report.outcome), vumo_host::outcome_name(c.outcome))
      << report.message.value_or("");
  if (c.outcome == IsolatedOutcome::kKilled) {
    ASSERT_TRUE(report.message);
    EXPECT_EQ(report.message->rfind("the box killed the plug-in's process (SIGSYS)", 0), 0u)
        << *report.message;
    EXPECT_EQ(report.calls, 0u) << "killed while it was loaded";
  } else {
    EXPECT_EQ(report.calls, 1u);
  }
  EXPECT_NE(::access(VUMO_BOX_AT_LOAD_FILE, F_OK), 0) << "the file was created";
}

// A plug-in named by a path relative to the working directory loads in the
// box too: the loader asks for the directory to make the plug-in's origin
// absolute.
TEST(LoadingBox, APluginNamedByARelativePathLoads) {
  if (!vumo_host::isolation_box_available())
    GTEST_SKIP() << "MemorySanitizer build: the box is not installed";
  vumo_host::IsolatedRunOptions options;
  options.plugin_path =
      std::filesystem::relative(vumo_testing::plugin_path("vumo_test_box_read_file_at_load_plugin"))
          .string();
  ASSERT_NE(options.plugin_path.front(), '/');
  options.hyperparameters.text = "honest";
  options.timeout_seconds = 60;
  const vumo_host::IsolatedRunReport report =
      vumo_host::run_isolated(vumo_host_testing::small_challenge(), options);
  EXPECT_STREQ(vumo_host::outcome_name(report.outcome), "ok") << report.message.value_or("");
  EXPECT_EQ(report.calls, 1u);
}

// The timeout is the call's, counted from its start; a load that never ends
// is bounded by as long again, and the report says the call never started.
TEST(LoadingBox, ALoadThatNeverEndsIsKilledAtTheTimeoutBeforeTheCall) {
  if (!vumo_host::isolation_box_available())
    GTEST_SKIP() << "MemorySanitizer build: the box is not installed";
  vumo_host::IsolatedRunOptions options;
  options.plugin_path = vumo_testing::plugin_path("vumo_test_box_loop_at_load_plugin");
  options.hyperparameters.text = "honest";
  options.timeout_seconds = 0.2;
  const vumo_host::IsolatedRunReport report =
      vumo_host::run_isolated(vumo_host_testing::small_challenge(), options);
  EXPECT_STREQ(vumo_host::outcome_name(report.outcome), "timeout") << report.message.value_or("");
  EXPECT_EQ(report.message,
            "the plug-in was not loaded within 0.2 seconds, so the call never started; its "
            "process group was killed");
  EXPECT_EQ(report.calls, 0u);
  EXPECT_GE(report.wall_seconds, 0.2);
}

INSTANTIATE_TEST_SUITE_P(AtLoad, LoadingBoxTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AtLoadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
