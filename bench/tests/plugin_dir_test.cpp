// The benchmarks' one option of their own, --plugin-dir DIR: a missing
// directory is a usage error, and a directory without the plug-ins is
// refused with the file it looked for. Only the refusals run here: the
// benchmarks themselves are never run by tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

struct RefusalCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string message;
};

class PluginDirTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(PluginDirTest, RefusesWithAMessage) {
  const RefusalCase& refusal = GetParam();
  std::vector<std::string> argv = {refusal.program};
  argv.insert(argv.end(), refusal.args.begin(), refusal.args.end());
  const vumo_testing::ChildEnd finished = vumo_testing::run_program(argv);
  EXPECT_EQ(finished.exit_code(), refusal.status) << finished.out << finished.err;
  EXPECT_NE(finished.err.find(refusal.message), std::string::npos) << finished.err;
}

const RefusalCase kCases[] = {
    {"metering_no_value",
     VUMO_METERING_BENCH_PATH,
     {"--plugin-dir"},
     2,
     "vumo-metering-bench: --plugin-dir needs a directory"},
    {"metering_empty_value",
     VUMO_METERING_BENCH_PATH,
     {"--plugin-dir="},
     2,
     "vumo-metering-bench: --plugin-dir needs a directory"},
    {"metering_unknown_argument",
     VUMO_METERING_BENCH_PATH,
     {"--rounds=3"},
     2,
     "vumo-metering-bench: unknown argument '--rounds=3'"},
    {"metering_no_plugins_there",
     VUMO_METERING_BENCH_PATH,
     {"--plugin-dir", "/nonexistent-vumo-plugins"},
     1,
     "plug-in file not found: /nonexistent-vumo-plugins/libvumo_metering_workloads.so"},
    {"throughput_no_value",
     VUMO_THROUGHPUT_BENCH_PATH,
     {"--plugin-dir"},
     2,
     "vumo-throughput-bench: --plugin-dir needs a directory"},
    {"throughput_no_plugins_there",
     VUMO_THROUGHPUT_BENCH_PATH,
     {"--plugin-dir=/nonexistent-vumo-plugins"},
     1,
     "plug-in file not found: /nonexistent-vumo-plugins/libvumo_knapsack_quad_quick.so"},
};

INSTANTIATE_TEST_SUITE_P(Benches, PluginDirTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
