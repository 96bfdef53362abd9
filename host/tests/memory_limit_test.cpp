// What a command-line tool may ask for before it builds what it was asked for.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/sanitizers.h"
#include "vumo-challenges/src/knapsack/instance_size.h"
#include "vumo_host/memory_limit.h"

namespace {

namespace knapsack = vumo_challenges::knapsack;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// What the tools ask: whether an instance of `num_items` items, at their own
// bytes a pair and an item, fits.
std::string instance_problem(uint64_t num_items, uint64_t bytes_per_pair, uint64_t bytes_per_item) {
  return vumo_host::memory_problem(
      knapsack::instance_bytes(num_items, bytes_per_pair, bytes_per_item),
      knapsack::instance_name(num_items));
}

TEST(UsableMemory, IsPhysicalMemoryWithoutLimits) {
  const vumo_host::MemoryLimit limit = vumo_host::usable_memory();
  EXPECT_GT(limit.bytes, uint64_t{1} << 26);
  EXPECT_EQ(instance_problem(100, 4, 32), "");
  const std::string problem = instance_problem(100'000'000, 4, 32);
  EXPECT_NE(problem.find("an instance of 100000000 items needs 40000003200000000 bytes"),
            std::string::npos)
      << problem;
  EXPECT_NE(problem.find(limit.source), std::string::npos) << problem;
  EXPECT_EQ(instance_problem(kMax, 4, 32),
            "an instance of 18446744073709551615 items needs more bytes than 64 bits can count");
  // The caller names what it asks for.
  EXPECT_EQ(vumo_host::memory_problem(0, "nothing"), "");
  EXPECT_EQ(vumo_host::memory_problem(kMax, "the table"),
            "the table needs more bytes than 64 bits can count");
}

// A data-segment limit lowers the bound (tried in a child, whose limits
// are its own).
TEST(UsableMemory, FollowsTheDataSegmentLimit) {
  if (vumo_testing::kSanitized) GTEST_SKIP() << "a data-segment limit leaves a sanitizer no room";
  const vumo_testing::ChildEnd end = vumo_testing::run_in_child([] {
    rlimit limit{};
    getrlimit(RLIMIT_DATA, &limit);
    limit.rlim_cur = rlim_t{3} << 30;
    if (setrlimit(RLIMIT_DATA, &limit) != 0) std::_Exit(3);
    const vumo_host::MemoryLimit usable = vumo_host::usable_memory();
    std::printf("%llu %s\n%s\n%llu\n", static_cast<unsigned long long>(usable.bytes), usable.source,
                instance_problem(30000, 4, 0).c_str(),
                static_cast<unsigned long long>(vumo_host::input_file_limit()));
  });
  ASSERT_TRUE(end.exited && end.status == 0) << end.status << end.err;
  EXPECT_EQ(end.out,
            "3221225472 the data-segment limit (RLIMIT_DATA)\n"
            "an instance of 30000 items needs 3600000000 bytes (3.3 GiB), more than the "
            "3221225472 bytes (3.0 GiB) of the data-segment limit (RLIMIT_DATA)\n"
            "201326592\n");
}

}  // namespace
