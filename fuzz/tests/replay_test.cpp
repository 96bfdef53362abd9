// Replays every seed input and every kept regression input of each fuzz
// target through the same check the fuzzer runs, without libFuzzer. A check
// that does not hold aborts; the file being replayed is printed first, so
// the test's output names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/checks.h"
#include "tests/support/plugins.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  void (*check)(const uint8_t*, std::size_t);
};

std::ostream& operator<<(std::ostream& out, const Target& target) { return out << target.name; }

const Target kTargets[] = {
    {"entry_point", vumo_fuzz::check_entry_point},
    {"track_text", vumo_fuzz::check_track_text},
    {"solution_text", vumo_fuzz::check_solution_text},
    {"challenge_json", vumo_fuzz::check_challenge_json},
    {"solution_data_json", vumo_fuzz::check_solution_data_json},
    {"child_messages", vumo_fuzz::check_child_messages},
};

// Regular files of `directory`, sorted; none when it does not exist.
std::vector<fs::path> files_in(const fs::path& directory) {
  std::vector<fs::path> files;
  if (!fs::is_directory(directory)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replay(const Target& target, const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    std::printf("replaying %s\n", file.c_str());
    std::fflush(stdout);
    const std::string bytes = read_file(file);
    target.check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

class FuzzReplay : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    vumo_fuzz::load_entry_point_plugin(vumo_testing::plugin_path("vumo_knapsack_quad_quick"),
                                       vumo_fuzz::PluginReports::keep);
  }
};

// The seed inputs, then the inputs that once broke a check (a target may
// have none of those).
TEST_P(FuzzReplay, SeedsAndRegressions) {
  const fs::path root(VUMO_FUZZ_DIR);
  const std::vector<fs::path> seeds = files_in(root / "corpus" / GetParam().name);
  ASSERT_FALSE(seeds.empty()) << "no seed inputs for " << GetParam().name;
  replay(GetParam(), seeds);
  replay(GetParam(), files_in(root / "regressions" / GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
