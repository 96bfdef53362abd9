// The runtime's way into the host: entry_point records the save_solution of
// the table the host handed it, metered code's saves call only a recorded
// one, and the message of an exception the C++ runtime made is read without
// a call metered code could not make. Records last for the process, so each
// case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "vumo/metering/contract.h"

extern "C" {
void __vumo_record_host_callback(const void* operations);
void __vumo_save_solution(void* context, const void* operations, const uint64_t* items,
                          uint64_t count);
const char* __vumo_standard_exception_what(const void* exception);
}

namespace {

using vumo_testing::ChildEnd;

// What a save reached: which host function, with what.
struct Saved {
  int function = 0;
  const uint64_t* items = nullptr;
  uint64_t count = 0;
};

// Distinct host functions, one per N.
template <int N>
void save(void* context, const uint64_t* items, uint64_t count) {
  *static_cast<Saved*>(context) = {N, items, count};
}

template <int N>
vumo_knapsack_callback_operations table_of() {
  return {sizeof(vumo_knapsack_callback_operations), &save<N>};
}

// The tables of nine distinct host functions, one more than the runtime
// records.
template <int... N>
std::vector<vumo_knapsack_callback_operations> tables(std::integer_sequence<int, N...>) {
  return {table_of<N + 1>()...};
}
const std::vector<vumo_knapsack_callback_operations> kTables =
    tables(std::make_integer_sequence<int, VUMO_METERING_HOST_CALLBACKS + 1>());

// Saves through `table` and returns which function it reached (0: none).
int save_through(const vumo_knapsack_callback_operations* table) {
  Saved saved;
  const uint64_t items[2] = {4, 7};
  __vumo_save_solution(&saved, table, items, 2);
  if (saved.function != 0 && (saved.items != items || saved.count != 2)) return -1;
  return saved.function;
}

void expect_stopped(const ChildEnd& end) {
  EXPECT_EQ(end.exit_code(), VUMO_METERING_CALL_STOPPED_STATUS) << end.err;
  EXPECT_NE(end.err.find(VUMO_METERING_CALL_STOPPED_PREFIX), std::string::npos) << end.err;
  EXPECT_NE(end.err.find(" is not a host callback entry_point was handed: the call was stopped"),
            std::string::npos)
      << end.err;
}

TEST(HostCalls, ARecordedCallbackIsCalledWithWhatTheSaveHands) {
  const ChildEnd end = vumo_testing::run_in_child([] {
    __vumo_record_host_callback(&kTables[0]);
    __vumo_record_host_callback(&kTables[1]);
    std::printf("%d %d", save_through(&kTables[0]), save_through(&kTables[1]));
  });
  EXPECT_EQ(end.exit_code(), 0) << end.err;
  EXPECT_EQ(end.out, "1 2");
}

TEST(HostCalls, TablesWithoutTheOperationSaveNothing) {
  const vumo_knapsack_callback_operations short_table = {sizeof(uint64_t), &save<1>};
  const vumo_knapsack_callback_operations empty_slot = {sizeof(vumo_knapsack_callback_operations),
                                                        nullptr};
  const ChildEnd end = vumo_testing::run_in_child([&] {
    for (const void* table :
         {static_cast<const void*>(nullptr), static_cast<const void*>(&short_table),
          static_cast<const void*>(&empty_slot)}) {
      __vumo_record_host_callback(table);
      std::printf("%d ",
                  save_through(static_cast<const vumo_knapsack_callback_operations*>(table)));
    }
  });
  EXPECT_EQ(end.exit_code(), 0) << end.err;
  EXPECT_EQ(end.out, "0 0 0 ");
}

// A table the plug-in made, pointing at a function the host never handed
// over, stops the process before anything is called.
TEST(HostCalls, AnUnrecordedTargetStopsTheProcess) {
  Saved never_written;
  const ChildEnd end = vumo_testing::run_in_child([&] {
    __vumo_record_host_callback(&kTables[0]);
    const uint64_t items[1] = {0};
    __vumo_save_solution(&never_written, &kTables[1], items, 1);
    std::printf("returned");
  });
  expect_stopped(end);
  EXPECT_EQ(end.out, "");
}

TEST(HostCalls, EightDistinctCallbacksAreRecordedAndTheNinthIsNot) {
  const ChildEnd recorded = vumo_testing::run_in_child([] {
    // Recording one twice takes one place.
    for (int again = 0; again < 3; ++again) __vumo_record_host_callback(&kTables[0]);
    for (const auto& table : kTables) __vumo_record_host_callback(&table);
    for (int i = 0; i < VUMO_METERING_HOST_CALLBACKS; ++i)
      std::printf("%d ", save_through(&kTables[i]));
  });
  EXPECT_EQ(recorded.exit_code(), 0) << recorded.err;
  EXPECT_EQ(recorded.out, "1 2 3 4 5 6 7 8 ");

  const ChildEnd ninth = vumo_testing::run_in_child([] {
    for (const auto& table : kTables) __vumo_record_host_callback(&table);
    save_through(&kTables[VUMO_METERING_HOST_CALLBACKS]);
  });
  expect_stopped(ninth);
}

// Threads recording at once: those that lose the race for a free place see
// what the winner wrote, so one function still takes one place.
TEST(HostCalls, ThreadsRecordingAtOnceTakeOnePlacePerFunction) {
  const ChildEnd end = vumo_testing::run_in_child([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        for (int round = 0; round < 1000; ++round) __vumo_record_host_callback(&kTables[t % 2]);
      });
    for (std::thread& thread : threads) thread.join();
    for (int i = 2; i < VUMO_METERING_HOST_CALLBACKS; ++i) __vumo_record_host_callback(&kTables[i]);
    for (int i = 0; i < VUMO_METERING_HOST_CALLBACKS; ++i)
      std::printf("%d ", save_through(&kTables[i]));
  });
  EXPECT_EQ(end.exit_code(), 0) << end.err;
  EXPECT_EQ(end.out, "1 2 3 4 5 6 7 8 ");
}

struct OwnFailure : std::exception {
  const char* what() const noexcept override { return "own failure"; }
};

TEST(StandardExceptionMessage, OnlyTheCxxRuntimesOwnWhatIsCalled) {
  const std::bad_alloc bad_alloc;
  const std::length_error length_error("vector too long");
  const std::runtime_error runtime_error("ran out");
  const std::exception plain;
  const OwnFailure own;
  EXPECT_STREQ(__vumo_standard_exception_what(&bad_alloc), bad_alloc.what());
  EXPECT_STREQ(__vumo_standard_exception_what(&length_error), "vector too long");
  EXPECT_STREQ(__vumo_standard_exception_what(&runtime_error), "ran out");
  EXPECT_STREQ(__vumo_standard_exception_what(&plain), plain.what());
  EXPECT_EQ(__vumo_standard_exception_what(&own), nullptr);
}

}  // namespace
