// The commit and exhaustion rules of the metering runtime, exercised by
// setting the per-thread pending counts directly and calling the commit.
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "vumo/metering/contract.h"

extern "C" {
extern int64_t __fuel_remaining;
extern uint64_t __runtime_signature;
extern int64_t __curr_memory_usage;
extern uint64_t __total_memory_usage;
extern int64_t __max_memory_usage;
extern __thread int64_t __thread_local_fuel_used;
extern __thread uint64_t __thread_local_runtime_signature;
// Called as metered code calls it, with the convention that keeps every register but r11.
__attribute__((preserve_all)) void __commit_tls();
uint64_t vumo_commit_clobbers();  // commit_clobbers.S
}

namespace {

// The globals as the process found them, before any test touched them.
const int64_t g_fuel_at_start = __fuel_remaining;
const uint64_t g_signature_at_start = __runtime_signature;

// Every test starts from the load-time state and leaves it behind, so the
// tests can run in any order in one process.
class RuntimeCommit : public ::testing::Test {
 protected:
  void SetUp() override { restore(); }
  void TearDown() override { restore(); }
  static void restore() {
    __fuel_remaining = g_fuel_at_start;
    __runtime_signature = g_signature_at_start;
    __thread_local_fuel_used = 0;
    __thread_local_runtime_signature = 0;
  }
};

// What a child process left behind when it ended inside the commit: how it
// ended, with what it wrote, and its counters as they were at its very end.
struct CommitEnd {
  vumo_testing::ChildEnd process;
  int64_t fuel_remaining = 0;
  int64_t pending_fuel = 0;
  uint64_t runtime_signature = 0;
  bool returned = false;  // the commit came back
  bool read = false;      // the counters above were read at the child's end
};

// Set by the child when the body returns.
volatile int g_returned = 0;

// A word of the stopped child `pid` at `address`: the child is a fork of
// this process, with every object at the same address (the forking thread's
// thread-locals too).
template <class T>
bool read_child(pid_t pid, const volatile T* address, T& value) {
  iovec local{&value, sizeof(T)};
  iovec remote{const_cast<T*>(address), sizeof(T)};
  return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(T));
}

// Runs `body` in a forked child that this process traces, and reads its
// counters at its exit stop: the exhaustion path ends the process without
// running anything of it (no exit handler could record them). What the body
// writes must fit in the pipes, which are read once the child has ended.
template <class Body>
CommitEnd run_recording_in_child(Body body) {
  const vumo_testing::detail::ChildPipes pipes = vumo_testing::detail::open_child_pipes();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    vumo_testing::detail::redirect_into(pipes);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);  // until the parent asks for the exit stop
    body();
    g_returned = 1;
    _exit(0);
  }
  CommitEnd end;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!WIFSTOPPED(status)) break;  // ended: collect() finds it gone
    if (WSTOPSIG(status) == SIGSTOP && (status >> 16) == 0) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      ptrace(PTRACE_CONT, pid, nullptr, 0);
      continue;
    }
    if ((status >> 16) == PTRACE_EVENT_EXIT) {
      int returned = 0;
      end.read = read_child(pid, &__fuel_remaining, end.fuel_remaining) &&
                 read_child(pid, &__thread_local_fuel_used, end.pending_fuel) &&
                 read_child(pid, &__runtime_signature, end.runtime_signature) &&
                 read_child(pid, &g_returned, returned);
      end.returned = returned != 0;
      ptrace(PTRACE_DETACH, pid, nullptr, 0);
      break;
    }
    ptrace(PTRACE_CONT, pid, nullptr, WSTOPSIG(status));  // another signal goes on to it
  }
  end.process = vumo_testing::detail::collect(pid, pipes);
  return end;
}

std::string signature_line(uint64_t signature) {
  return "\nRuntime signature: " + std::to_string(signature) + "\n";
}

TEST_F(RuntimeCommit, LoadTimeState) {
  EXPECT_EQ(g_fuel_at_start, VUMO_METERING_INITIAL_FUEL);
  EXPECT_EQ(g_fuel_at_start, 10000);
  EXPECT_NE(g_signature_at_start, 0u);
  EXPECT_EQ(g_signature_at_start, vumo_metering_mix64(VUMO_METERING_SEED));
}

TEST_F(RuntimeCommit, OverdrawnBudgetPrintsTheCommittedSignatureAndExits87) {
  __fuel_remaining = 5;
  __runtime_signature = 0x1234;
  const CommitEnd end = run_recording_in_child([] {
    // Nothing runs once the budget is gone: not this exit handler, nor the
    // flush of the text left in the standard output's buffer (no newline).
    std::atexit([] { std::fputs("an exit handler ran\n", stdout); });
    std::fputs("buffered", stdout);
    __thread_local_fuel_used = 8;
    __thread_local_runtime_signature = 0xff00;  // pending: not yet in the printed value
    __commit_tls();
  });
  ASSERT_TRUE(end.read);
  EXPECT_FALSE(end.returned);
  EXPECT_EQ(end.process.exit_code(), VUMO_EXHAUSTED_EXIT_STATUS);
  EXPECT_EQ(end.process.exit_code(), 87);
  EXPECT_EQ(end.process.out, signature_line(0x1234));
  EXPECT_EQ(end.fuel_remaining, -3);
  // Exhaustion resets nothing and folds nothing in.
  EXPECT_EQ(end.pending_fuel, 8);
  EXPECT_EQ(end.runtime_signature, 0x1234u);
}

TEST_F(RuntimeCommit, DefaultBudgetEndsAtTheFirstCommitThatOverdrawsIt) {
  const CommitEnd end = run_recording_in_child([] {
    __thread_local_fuel_used = 4000;
    __commit_tls();
    __thread_local_fuel_used = 6000;
    __commit_tls();  // budget exactly 0: returns
    if (__fuel_remaining != 0) _exit(3);
    __thread_local_fuel_used = 1;
    __commit_tls();
  });
  ASSERT_TRUE(end.read);
  EXPECT_FALSE(end.returned);
  EXPECT_EQ(end.process.exit_code(), 87);
  EXPECT_EQ(end.fuel_remaining, -1);
  EXPECT_EQ(end.process.out, signature_line(g_signature_at_start));
}

TEST_F(RuntimeCommit, CommitThatBringsTheBudgetToZeroReturns) {
  __fuel_remaining = 8;
  __thread_local_fuel_used = 8;
  __thread_local_runtime_signature = 0x5;
  __commit_tls();
  EXPECT_EQ(__fuel_remaining, 0);
  EXPECT_EQ(__thread_local_fuel_used, 0);
  EXPECT_EQ(__runtime_signature, g_signature_at_start ^ 0x5);
  EXPECT_EQ(__thread_local_runtime_signature, 0u);
}

// Pending fuel of 0 (or less) never tests the budget, even an overdrawn one.
TEST_F(RuntimeCommit, SignatureOnlyCommitXorsWithoutTestingTheBudget) {
  for (int64_t budget : {int64_t{100}, int64_t{0}, int64_t{-50}}) {
    __fuel_remaining = budget;
    __runtime_signature = 0xabc0;
    __thread_local_runtime_signature = 0x000f;
    __commit_tls();
    EXPECT_EQ(__fuel_remaining, budget);
    EXPECT_EQ(__runtime_signature, 0xabcfu);
    EXPECT_EQ(__thread_local_runtime_signature, 0u);
  }
}

TEST_F(RuntimeCommit, NothingPendingChangesNothing) {
  __fuel_remaining = -7;
  __runtime_signature = 0x99;
  __commit_tls();
  EXPECT_EQ(__fuel_remaining, -7);
  EXPECT_EQ(__runtime_signature, 0x99u);
}

// Threads charge one shared budget; their signatures fold in whatever the
// order of the commits.
TEST_F(RuntimeCommit, ThreadsShareTheBudgetAndTheSignature) {
  constexpr int kThreads = 8;
  constexpr int kCommits = 1000;
  __fuel_remaining = 1'000'000;
  __runtime_signature = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      EXPECT_EQ(__thread_local_fuel_used, 0);  // every new thread starts at 0
      for (int i = 0; i < kCommits; ++i) {
        __thread_local_fuel_used = 3;
        __thread_local_runtime_signature = uint64_t{1} << t;
        __commit_tls();
      }
      // An odd count leaves the thread's bit set once more.
      __thread_local_runtime_signature = uint64_t{1} << t;
      __commit_tls();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(__fuel_remaining, 1'000'000 - kThreads * kCommits * 3);
  EXPECT_EQ(__runtime_signature, (uint64_t{1} << kThreads) - 1);
}

// Callers keep values in every register but r11 across the commit, on each
// of its paths.
TEST_F(RuntimeCommit, CommitKeepsEveryRegisterButR11) {
  struct Case {
    int64_t pending_fuel;
    uint64_t pending_signature;
  };
  for (const Case& c : {Case{0, 0}, Case{5, 0}, Case{0, 0x30}, Case{5, 0x30}}) {
    __fuel_remaining = 100;
    __runtime_signature = 0x1;
    __thread_local_fuel_used = c.pending_fuel;
    __thread_local_runtime_signature = c.pending_signature;
    EXPECT_EQ(vumo_commit_clobbers(), 0u)
        << "pending " << c.pending_fuel << ", " << c.pending_signature;
    EXPECT_EQ(__fuel_remaining, 100 - c.pending_fuel);
    EXPECT_EQ(__runtime_signature, 0x1 ^ c.pending_signature);
    EXPECT_EQ(__thread_local_fuel_used, 0);
    EXPECT_EQ(__thread_local_runtime_signature, 0u);
  }
}

// Fuel and signature, which every commit updates, share one cache line; the
// memory counters are in another pair of lines.
TEST(RuntimeLayout, CommitCountersShareALineAndMemoryCountersAnother) {
  const auto line = [](const void* address) { return reinterpret_cast<uintptr_t>(address) / 64; };
  const auto pair = [](const void* address) { return reinterpret_cast<uintptr_t>(address) / 128; };
  EXPECT_EQ(line(&__fuel_remaining), line(&__runtime_signature));
  for (const void* memory : {static_cast<const void*>(&__curr_memory_usage),
                             static_cast<const void*>(&__total_memory_usage),
                             static_cast<const void*>(&__max_memory_usage)}) {
    EXPECT_NE(pair(memory), pair(&__fuel_remaining));
  }
}

}  // namespace
