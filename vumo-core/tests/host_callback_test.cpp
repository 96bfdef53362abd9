// The knapsack host callback as an algorithm sees it: save_solution reaches
// the host's operation only when the host's table holds it.
#include "vumo/host_callback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/saved_solutions.h"
#include "vumo/containers.h"
#include "vumo/fuel.h"

namespace {

using vumo_testing::SavedSolutions;

struct TableCase {
  const char* name;
  uint64_t size;
  bool with_function;
  bool reaches_host;
};

TEST(HostCallback, SaveReachesTheHostOnlyWhenItsTableHoldsTheOperation) {
  const TableCase cases[] = {
      {"full table", sizeof(vumo_knapsack_callback_operations), true, true},
      {"table grown by a later host", sizeof(vumo_knapsack_callback_operations) + 64, true, true},
      {"size word only", 8, true, false},
      {"size short of the pointer's end", 15, true, false},
      {"size zero", 0, true, false},
      {"null function", sizeof(vumo_knapsack_callback_operations), false, false},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    SavedSolutions host;
    const vumo_knapsack_callback_operations table{
        c.size, c.with_function ? &SavedSolutions::save : nullptr};
    const vumo::HostCallback callback(&host, &table);
    const uint64_t items[] = {4, 1, 7};
    callback.save_solution(items, 3);
    callback.save_solution(nullptr, 0);
    if (c.reaches_host) {
      ASSERT_EQ(host.solutions.size(), 2u);
      EXPECT_EQ(host.solutions[0], (std::vector<uint64_t>{4, 1, 7}));
      EXPECT_TRUE(host.solutions[1].empty());
    } else {
      EXPECT_TRUE(host.solutions.empty());
    }
  }
}

TEST(HostCallback, NoTableMakesSavingANoOp) {
  SavedSolutions host;
  const vumo::HostCallback callback(&host, nullptr);
  const uint64_t items[] = {2};
  callback.save_solution(items, 1);
  EXPECT_TRUE(host.solutions.empty());
  const vumo::HostCallback default_callback;
  default_callback.save_solution(items, 1);
}

// A solution record with an items vector is saved as its indices, in order.
TEST(HostCallback, SavesASolutionRecordsItems) {
  struct Record {
    vumo::Vector<uint64_t> items;
  };
  Record record;
  for (uint64_t item : {9, 3, 5}) record.items.push_back(item);
  SavedSolutions host;
  vumo::HostCallback(&host, &vumo_testing::kSavingTable).save_solution(record);
  ASSERT_EQ(host.solutions.size(), 1u);
  EXPECT_EQ(host.solutions[0], (std::vector<uint64_t>{9, 3, 5}));
}

// A plain build has no budget to run out of.
TEST(FuelRemaining, PlainBuildHasNoLimit) { EXPECT_EQ(vumo::fuel_remaining(), INT64_MAX); }

}  // namespace
