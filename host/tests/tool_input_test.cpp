// vumo-knapsack and vumo-runtime given input they cannot use: files that are
// missing or cannot be read (also by root), instances far too large for the
// machine or whose size does not fit in 64 bits, and malformed options. Each
// answers with a message on standard error and exit status 2, before any
// attempt to allocate the impossible; none aborts or dies by a signal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_files.h"

namespace {

// Runs the two command-line programs as child processes with unusable arguments and checks how
// they refuse them. Each table row names a program, its arguments and a fragment of the expected
// message. The fixture gives every test its own directory and file, whose paths replace
// placeholders in both the arguments and the expected text. One parameterised test body then runs
// the child, and the two instantiations at the end supply the rows, one for each program.
enum class Tool { kKnapsack, kRuntime };

// Rows are brace-initialised in field order, so a new field belongs at the end with a default, or
// the existing rows shift.
struct ToolCase {
  const char* name;
  Tool tool;
  // "@dir" stands for a directory, "@file" for a regular file in it, here
  // and in the expected message.
  std::vector<std::string> args;
  // Goes through the same placeholder expansion as the arguments, since the messages quote paths
  // that are known only at run time.
  std::string expected;              // part of the message on standard error
  // Last and defaulted, so a row that needs no limit just leaves it out.
  uint64_t address_space_limit = 0;  // RLIMIT_AS of the tool's process, when not 0
};

// GoogleTest prints a failing parameter with this operator; without it the report would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ToolCase& c) { return out << c.name; }

// A well-formed seed of 64 hex digits, so that the message under test is about the track and not
// about the seed.
const std::string kSeed(64, '0');

class ToolInput : public ::testing::TestWithParam<ToolCase> {
 protected:
  // Replaces every placeholder in one string. With a directory /tmp/x, "@file/c.json" becomes the
  // path of the file followed by "/c.json", a path that cannot exist because its parent is a
  // regular file.
  std::string expand(const std::string& arg) const {
    std::string out = arg;
    for (const auto& [token, path] :
         {std::pair<std::string, std::string>{"@dir", dir_.path().string()},
          std::pair<std::string, std::string>{"@file", file_}}) {
      // The search restarts at the beginning after each replacement, so the loop ends only if the
      // inserted path does not itself contain the token.
      for (std::size_t at = out.find(token); at != std::string::npos; at = out.find(token)) {
        out.replace(at, token.size(), path);
      }
    }
    return out;
  }

  // Must stay declared before file_: members are initialised in declaration order, and file_ is
  // written through this object.
  const vumo_testing::TempDir dir_{"vumo-tool-input"};
  // A readable regular file with valid JSON in it, yet neither a challenge nor a shared library,
  // which lets one file serve several kinds of refusal.
  const std::string file_ = dir_.write("file", "{}");
};

TEST_P(ToolInput, ExitsWithStatus2AndAMessage) {
  const ToolCase& c = GetParam();
  // The rows with a limit are skipped under a sanitizer, while the remaining rows still run there.
  if (c.address_space_limit != 0 && vumo_testing::kSanitized) {
    GTEST_SKIP() << "an address-space limit leaves a sanitizer no room to start";
  }
  // The first element is the program to run; the expanded arguments of the row follow it.
  std::vector<std::string> args = {c.tool == Tool::kKnapsack ? VUMO_KNAPSACK_PATH
                                                             : VUMO_RUNTIME_PATH};
  for (const std::string& arg : c.args) args.push_back(expand(arg));
  const vumo_testing::ChildEnd end =
      vumo_testing::run_program(args, {.address_space = c.address_space_limit});
  // Fatal on purpose: for a child killed by a signal, status holds the signal number, and signal 2
  // would otherwise pass for exit status 2.
  ASSERT_TRUE(end.exited) << "ended by signal " << end.status << "\n" << end.err;
  EXPECT_EQ(end.status, 2) << end.err;
  // A refused command must leave standard output empty, so that a script reading it never takes an
  // error for a result.
  EXPECT_EQ(end.out, "");
  // A substring match, so the rows need not repeat the whole message.
  EXPECT_NE(end.err.find(expand(c.expected)), std::string::npos) << end.err;
}

// 1 << 30 is 1073741824, the number the limit rows expect in the message; changing it means
// changing their text too.
constexpr uint64_t kOneGiB = uint64_t{1} << 30;

// The sizes step over successive bounds. The expected 120000004800000000 bytes equal 12*n*n + 48*n
// for n = 100000000; by the same sum, 20000 items come to about 4.8 GB, above the 1 GiB limit.
// With 4294967296 items, n*n alone is 2^64. The count 18446744073709551615 still parses and fails
// on size, while one more fails as a number. The endless file runs under a limit so that a reader
// without its own bound could not take all memory.
INSTANTIATE_TEST_SUITE_P(
    Knapsack, ToolInput,
    ::testing::Values(
        ToolCase{"PathUnderARegularFile",
                 Tool::kKnapsack,
                 {"evaluate", "--challenge", "@file/challenge.json", "--items", "[0]"},
                 "option --challenge: cannot open @file/challenge.json: Not a directory"},
        ToolCase{"EmptyChallengeFile",
                 Tool::kKnapsack,
                 {"evaluate", "--challenge", "@file", "--items", "[0]"},
                 "struct Challenge"},
        ToolCase{"InstanceLargerThanTheMachine",
                 Tool::kKnapsack,
                 {"generate", "--seed", kSeed, "--track", "num_items=100000000,density=50"},
                 "--track: an instance of 100000000 items needs 120000004800000000 bytes"},
        ToolCase{"InstanceLargerThanTheAddressSpaceLimit",
                 Tool::kKnapsack,
                 {"generate", "--seed", kSeed, "--track", "num_items=20000,density=50"},
                 "more than the 1073741824 bytes (1.0 GiB) of the address-space limit (RLIMIT_AS)",
                 kOneGiB},
        ToolCase{"InstanceSizeBeyond64Bits",
                 Tool::kKnapsack,
                 {"generate", "--seed", kSeed, "--track", "num_items=4294967296,density=50"},
                 "needs more bytes than 64 bits can count"},
        ToolCase{
            "LargestItemCount",
            Tool::kKnapsack,
            {"generate", "--seed", kSeed, "--track", "num_items=18446744073709551615,density=0"},
            "needs more bytes than 64 bits can count"},
        ToolCase{
            "ItemCountBeyond64Bits",
            Tool::kKnapsack,
            {"generate", "--seed", kSeed, "--track", "num_items=18446744073709551616,density=0"},
            "is not a number from 0 to 18446744073709551615"},
        ToolCase{"ItemCountInExponentForm",
                 Tool::kKnapsack,
                 {"generate", "--seed", kSeed, "--track", "num_items=1e3,density=0"},
                 "is not a number from 0 to 18446744073709551615"},
        ToolCase{"EmptyTrack",
                 Tool::kKnapsack,
                 {"generate", "--seed", kSeed, "--track", ""},
                 "invalid track: empty text"},
        ToolCase{"ChallengeThatNeverEnds",
                 Tool::kKnapsack,
                 {"evaluate", "--challenge", "/dev/zero", "--items", "[0]"},
                 "option --challenge: /dev/zero holds more than the 67108864 bytes an input file "
                 "may have "
                 "here",
                 kOneGiB},
        ToolCase{"SeedOfNonHexDigits",
                 Tool::kKnapsack,
                 {"generate", "--seed", std::string(64, 'g'), "--track", "num_items=1,density=0"},
                 "found a non-hex character at offset 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the expected 40000003200000000 bytes equal 4*n*n + 32*n for n = 100000000, so 20000 items
// come to about 1.6 GB, still above the 1 GiB limit. The fuel row is 2^63, one more than a signed
// 64-bit integer holds. Test names must be unique within an instantiation; names shared with the
// other table are told apart by the prefix.
INSTANTIATE_TEST_SUITE_P(
    Runtime, ToolInput,
    ::testing::Values(
        ToolCase{"ChallengeIsADirectory",
                 Tool::kRuntime,
                 {"run", "--challenge", "@dir"},
                 "option --challenge: cannot read @dir: Is a directory"},
        ToolCase{"ChallengeUnderARegularFile",
                 Tool::kRuntime,
                 {"run", "--challenge", "@file/c.json"},
                 "option --challenge: cannot open @file/c.json: Not a directory"},
        ToolCase{"HyperparametersFileIsADirectory",
                 Tool::kRuntime,
                 {"run", "--hyperparameters-file", "@dir"},
                 "option --hyperparameters-file: cannot read @dir: Is a directory"},
        ToolCase{"HyperparametersFileUnderARegularFile",
                 Tool::kRuntime,
                 {"run", "--hyperparameters-file", "@file/h.json"},
                 "option --hyperparameters-file: cannot open @file/h.json: Not a directory"},
        ToolCase{"ChallengeThatNeverEnds",
                 Tool::kRuntime,
                 {"run", "--challenge", "/dev/zero"},
                 "option --challenge: /dev/zero holds more than the 67108864 bytes",
                 kOneGiB},
        ToolCase{"HyperparametersThatNeverEnd",
                 Tool::kRuntime,
                 {"run", "--hyperparameters-file", "/dev/zero"},
                 "option --hyperparameters-file: /dev/zero holds more than the 67108864 bytes",
                 kOneGiB},
        ToolCase{"PluginIsADirectory",
                 Tool::kRuntime,
                 {"run", "--plugin", "@dir"},
                 "plug-in path is not a regular file: @dir"},
        ToolCase{"PluginIsNotALibrary",
                 Tool::kRuntime,
                 {"run", "--plugin", "@file"},
                 "cannot load plug-in @file"},
        ToolCase{"PluginUnderARegularFile",
                 Tool::kRuntime,
                 {"plugin-help", "--plugin", "@file/p.so"},
                 "plug-in file not found: @file/p.so"},
        ToolCase{"InstanceLargerThanTheMachine",
                 Tool::kRuntime,
                 {"run", "--track", "num_items=100000000,density=50"},
                 "option --track: an instance of 100000000 items needs 40000003200000000 bytes"},
        ToolCase{"InstanceLargerThanTheAddressSpaceLimit",
                 Tool::kRuntime,
                 {"run", "--track", "num_items=20000,density=50"},
                 "more than the 1073741824 bytes (1.0 GiB) of the address-space limit (RLIMIT_AS)",
                 kOneGiB},
        ToolCase{"InstanceSizeBeyond64Bits",
                 Tool::kRuntime,
                 {"run", "--track", "num_items=4294967296,density=50"},
                 "needs more bytes than 64 bits can count"},
        ToolCase{"FuelBeyond64Bits",
                 Tool::kRuntime,
                 {"run", "--fuel", "9223372036854775808"},
                 "option --fuel needs a 64-bit integer, got '9223372036854775808' (out of range)"},
        ToolCase{"NegativeCalls",
                 Tool::kRuntime,
                 {"run", "--calls", "-1"},
                 "option --calls needs a call count, got '-1'"},
        ToolCase{"ThreadsNotANumber",
                 Tool::kRuntime,
                 {"run", "--threads=many"},
                 "option --threads needs a thread count, got 'many'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
