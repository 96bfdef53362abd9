// Isolated calls of a hostile plug-in (tests/box_plugin.c): each row does
// one thing a plug-in may not do, or one a plug-in does well, and the row
// says how the parent reports the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "host/tests/solution_fixture.h"
#include "tests/support/plugins.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_files.h"
#include "vumo_host/isolated_run.h"

namespace {

using vumo_host::IsolatedOutcome;

struct BoxCase {
  const char* name;
  const char* behaviour;  // the plug-in's hyperparameter text
  IsolatedOutcome outcome;
  const char* message;  // a part of the report's message; null: no message
  bool needs_box;       // only where the box is installed (not under MemorySanitizer)
  std::optional<double> timeout_seconds = std::nullopt;
  std::optional<uint64_t> cpu_seconds = std::nullopt;
  std::optional<uint64_t> address_space_bytes = std::nullopt;
};

void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }

// The refusal names the system call the child was killed at.
#define REFUSED(call) \
  "the box killed the plug-in's process (SIGSYS) at a system call it does not allow (" call ")"

const BoxCase kCases[] = {
    // Its own report on its standard output changes nothing of the parent's.
    {"write_report", "write_report", IsolatedOutcome::kOk, nullptr, false},
    // A forged end-of-call frame into the parent's pipe: the write itself is refused.
    {"write_pipe", "write_pipe", IsolatedOutcome::kKilled, REFUSED("write"), true},
    {"open_file", "open_file", IsolatedOutcome::kKilled, REFUSED("openat"), true},
    {"map_exec", "map_exec", IsolatedOutcome::kKilled, REFUSED("mmap"), true},
    {"protect_exec", "protect_exec", IsolatedOutcome::kKilled, REFUSED("mprotect"), true},
    {"fork", "fork", IsolatedOutcome::kKilled, REFUSED("clone"), true},
    {"loop_until_timeout", "loop", IsolatedOutcome::kTimeout, "did not end within 0.3 seconds",
     false, 0.3},
    {"loop_until_cpu_limit", "loop", IsolatedOutcome::kKilled,
     "the CPU-time limit of 1 seconds ran out (SIGXCPU)", false, std::nullopt, 1},
    {"honest", "honest", IsolatedOutcome::kOk, nullptr, false},
    // A failed check of the compiler's (an indirect call's type check) traps.
    {"trap", "trap", IsolatedOutcome::kCrashed,
     "killed by signal 4 (SIGILL: Illegal instruction), at an illegal instruction: a trap of a "
     "check the compiler put in the code",
     false},
};

class SandboxTest : public testing::TestWithParam<BoxCase> {};

vumo_host::IsolatedRunReport run_box(const BoxCase& box) {
  vumo_host::IsolatedRunOptions options;
  options.plugin_path = vumo_testing::plugin_path("vumo_test_box_plugin");
  options.hyperparameters.text = box.behaviour;
  options.timeout_seconds = box.timeout_seconds;
  // The cases time the call; the load, which a busy machine stretches, has
  // a long limit of its own.
  if (box.timeout_seconds) options.load_timeout_seconds = 60;
  options.cpu_seconds = box.cpu_seconds;
  options.address_space_bytes = box.address_space_bytes;
  return vumo_host::run_isolated(vumo_host_testing::small_challenge(), options);
}

TEST_P(SandboxTest, ReportsHowTheCallEnded) {
  const BoxCase& box = GetParam();
  if (box.needs_box && !vumo_host::isolation_box_available())
    GTEST_SKIP() << "MemorySanitizer build: the box is not installed";
  const vumo_host::IsolatedRunReport report = run_box(box);
  EXPECT_STREQ(vumo_host::outcome_name(report.outcome), vumo_host::outcome_name(box.outcome))
      << report.message.value_or("");
  if (box.message == nullptr) {
    EXPECT_FALSE(report.message) << *report.message;
  } else {
    ASSERT_TRUE(report.message);
    EXPECT_NE(report.message->find(box.message), std::string::npos) << *report.message;
  }
  const std::string json = vumo_host::isolated_report_json(
      report, vumo_host_testing::small_challenge().seed, std::nullopt);
  EXPECT_EQ(json.find("forged"), std::string::npos) << json;
  EXPECT_EQ(json.find("123456789"), std::string::npos) << json;
  EXPECT_NE(json.find(std::string("{\"outcome\": \"") + vumo_host::outcome_name(box.outcome)),
            std::string::npos)
      << json;
  if (box.outcome == IsolatedOutcome::kOk) {
    // The plug-in's own meters, read in the child: nothing charged.
    ASSERT_TRUE(report.counters);
    EXPECT_EQ(report.counters->fuel_remaining, 10000);
    ASSERT_TRUE(report.host_memory);
    EXPECT_FALSE(vumo_host::memory_disagreement(report)) << *vumo_host::memory_disagreement(report);
  }
}

INSTANTIATE_TEST_SUITE_P(Behaviours, SandboxTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BoxCase>& info) {
                           return std::string(info.param.name);
                         });

// The host's allocator counts, in the child, what it handed out and did not
// get back; the parent reports where that differs from the plug-in's count.
TEST(SandboxMemory, HiddenAllocationIsReported) {
  const BoxCase hidden{"hide_memory", "hide_memory", IsolatedOutcome::kOk, nullptr, false};
  const vumo_host::IsolatedRunReport report = run_box(hidden);
  ASSERT_EQ(report.outcome, IsolatedOutcome::kOk) << report.message.value_or("");
  ASSERT_TRUE(report.host_memory);
  EXPECT_EQ(report.host_memory->live_blocks, 1);
  EXPECT_EQ(report.host_memory->live_bytes, 4096);
  EXPECT_EQ(report.host_memory->plugin_bytes, 0);
  EXPECT_EQ(vumo_host::memory_disagreement(report),
            "the plug-in counts 0 bytes held over the call, the host's allocator 4096 bytes in "
            "1 blocks");
  const std::string json = vumo_host::isolated_report_json(
      report, vumo_host_testing::small_challenge().seed, std::nullopt);
  EXPECT_NE(json.find("\"host_live_blocks\": 1, \"host_live_bytes\": 4096, \"host_refusals\": 0, "
                      "\"memory_disagreement\": \"the plug-in counts 0 bytes"),
            std::string::npos)
      << json;
}

// The child closes every descriptor it inherits but its standard ones and
// the message channel: a file the host has open is out of the plug-in's
// reach, in the builds whose box lets it write its own pipes too.
TEST(SandboxDescriptors, AFileTheHostHasOpenIsClosedInTheChild) {
  const vumo_testing::TempDir dir;
  const std::string file = dir.write("host_file", "");
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 50), 50);  // inherited: no close-on-exec
  ::close(fd);
  const BoxCase inherited{"write_inherited", "write_inherited", IsolatedOutcome::kOk, nullptr,
                          false};
  const vumo_host::IsolatedRunReport report = run_box(inherited);
  ::close(50);
  EXPECT_EQ(vumo_testing::read_file(file), "") << report.message.value_or("");
  // Refused where the box lets the plug-in write only its standard output
  // and error; where it also lets it write the pipes it makes (the
  // AddressSanitizer build), the write finds no open descriptor.
  if (report.outcome == IsolatedOutcome::kKilled)
    EXPECT_NE(report.message->find(REFUSED("write")), std::string::npos) << *report.message;
  else
    EXPECT_EQ(report.outcome, IsolatedOutcome::kOk) << report.message.value_or("");
}

// Under the address-space limit a 16 GiB request is refused; the plug-in
// counted it anyway (a refused request stays counted), which the parent
// reports with the refusal.
TEST(SandboxMemory, AddressSpaceLimitRefusesAHugeRequest) {
  if (vumo_testing::kSanitized)
    GTEST_SKIP() << "sanitizer build: no address-space limit, shadow memory needs the space";
  const BoxCase huge{"allocate_huge", "allocate_huge", IsolatedOutcome::kOk, nullptr,
                     false,           std::nullopt,    std::nullopt,         uint64_t{256} << 20};
  const vumo_host::IsolatedRunReport report = run_box(huge);
  ASSERT_EQ(report.outcome, IsolatedOutcome::kOk) << report.message.value_or("");
  ASSERT_TRUE(report.host_memory);
  EXPECT_EQ(report.host_memory->refusals, 1u);
  EXPECT_EQ(report.host_memory->live_bytes, 0);
  const auto disagreement = vumo_host::memory_disagreement(report);
  ASSERT_TRUE(disagreement);
  EXPECT_NE(disagreement->find("the allocator refused 1 requests"), std::string::npos)
      << *disagreement;
}

}  // namespace
