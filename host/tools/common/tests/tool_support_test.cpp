// The command-line support every tool shares: the option reader on its own,
// and the one usage-error path, --help and -h, as the three tools show them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "argument_reader.h"
#include "tests/support/child_process.h"

namespace {

using vumo_tools::ArgumentReader;
using vumo_tools::UsageError;

// The options --name (a value) and --flag (none), read the way every
// command reads its own; the result, or the usage error's message.
std::string read_options(std::vector<std::string> args) {
  ArgumentReader reader(std::move(args));
  std::optional<std::string> name;
  bool flag = false;
  std::vector<std::string> operands;
  try {
    // done() has to be tested first on each turn, because at_operand() looks at the next argument
    // without a bounds check.
    while (!reader.done()) {
      if (reader.at_operand()) {
        operands.push_back(reader.next_operand());
        continue;
      }
      const std::string option = reader.next_option();
      if (option == "--name") {
        // value() runs before set_once() looks at the slot, so a second --name with nothing after
        // it is reported as lacking a value, not as a repeat.
        vumo_tools::set_once(name, reader.value(option), option);
      } else if (option == "--flag") {
        // Without this call the "1" of --flag=1 would be dropped unnoticed, since next_option()
        // only stores it for whoever asks.
        reader.reject_value(option);
        flag = true;
      } else {
        throw vumo_tools::unknown_option(option);
      }
    }
    // Whether --name was given is known only once the loop has ended, so any mistake met while
    // reading is reported before a missing name. The result has a fixed order whatever the order
    // of the arguments: "one --name x two" gives "name=x [one] [two]".
    std::string out = "name=" + vumo_tools::required(name, "--name");
    if (flag) out += " flag";
    for (const std::string& operand : operands) out += " [" + operand + "]";
    return out;
  } catch (const UsageError& error) {
    return std::string("error: ") + error.what();
  }
}

// The edge cases fix how a text is split. "--name=a=b" is cut at its first equals sign, which
// leaves "a=b" as the value, and "--name=" gives an empty value, which counts as present. A lone
// "-" is accepted as a value because only a following argument that starts with "--" is taken for
// an option.
TEST(ArgumentReader, ReadsBothOptionFormsAndNamesEveryMistake) {
  const struct {
    std::vector<std::string> args;
    std::string read;
  } cases[] = {
      {{"--name", "x"}, "name=x"},
      {{"--name=x"}, "name=x"},
      {{"--name="}, "name="},
      {{"--name=a=b"}, "name=a=b"},
      {{"--flag", "--name", "-"}, "name=- flag"},
      {{"one", "--name", "x", "two"}, "name=x [one] [two]"},
      {{}, "error: missing option --name"},
      {{"--name"}, "error: option --name needs a value"},
      {{"--name", "--flag"}, "error: option --name needs a value"},
      {{"--name", "x", "--name=y"}, "error: option --name given more than once"},
      {{"--flag=1", "--name", "x"}, "error: option --flag takes no value"},
      {{"--colour", "red"}, "error: unknown option --colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Results and error messages come back as the same kind of text, so one comparison covers
    // both.
    EXPECT_EQ(read_options(c.args), c.read);
  }
}

vumo_testing::ChildEnd run_tool(const std::vector<std::string>& args) {
  const vumo_testing::ChildEnd end = vumo_testing::run_program(args);
  // This check does not stop the test, so the caller still compares the output of a tool that was
  // ended by a signal.
  EXPECT_TRUE(end.exited) << "ended by signal " << end.status;
  return end;
}

// The whole of standard error is compared, including the hint line. A mistake found while a
// command runs is prefixed with program and command, and its hint names both; one found before a
// command is chosen names the program alone, as with "frobnicate" or an argument after --help.
TEST(ToolMain, EveryToolReportsAUsageErrorTheSameWay) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{VUMO_KNAPSACK_PATH, "generate", "--colour", "red"},
       "vumo-knapsack generate: unknown option --colour\nTry 'vumo-knapsack generate --help'.\n"},
      {{VUMO_RUNTIME_PATH, "run", "--colour=red"},
       "vumo-runtime run: unknown option --colour\nTry 'vumo-runtime run --help'.\n"},
      {{VUMO_SWEEP_PATH, "plan", "--colour", "red"},
       "vumo-sweep plan: unknown option --colour\nTry 'vumo-sweep plan --help'.\n"},
      {{VUMO_KNAPSACK_PATH, "evaluate", "--challenge"},
       "vumo-knapsack evaluate: option --challenge needs a value\n"
       "Try 'vumo-knapsack evaluate --help'.\n"},
      {{VUMO_RUNTIME_PATH, "run", "--challenge", "/nonexistent/c.json"},
       "vumo-runtime run: option --challenge: cannot open /nonexistent/c.json: No such file or "
       "directory\nTry 'vumo-runtime run --help'.\n"},
      {{VUMO_KNAPSACK_PATH, "evaluate", "--challenge", "/nonexistent/c.json", "--items", "[]"},
       "vumo-knapsack evaluate: option --challenge: cannot open /nonexistent/c.json: No such "
       "file or directory\nTry 'vumo-knapsack evaluate --help'.\n"},
      {{VUMO_SWEEP_PATH, "plan", "/nonexistent/sweep.json"},
       "vumo-sweep plan: sweep file: cannot open /nonexistent/sweep.json: No such file or "
       "directory\nTry 'vumo-sweep plan --help'.\n"},
      {{VUMO_KNAPSACK_PATH, "frobnicate"},
       "vumo-knapsack: unknown command 'frobnicate' (generate, evaluate, encode-solution or "
       "decode-solution)\nTry 'vumo-knapsack --help'.\n"},
      {{VUMO_RUNTIME_PATH, "frobnicate"},
       "vumo-runtime: unknown command 'frobnicate' (run or plugin-help)\n"
       "Try 'vumo-runtime --help'.\n"},
      {{VUMO_SWEEP_PATH, "--help", "extra"},
       "vumo-sweep: unexpected argument 'extra'\nTry 'vumo-sweep --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const vumo_testing::ChildEnd run = run_tool(c.args);
    // The number is written out rather than taken from kUsageStatus, so a change to that constant
    // shows up here.
    EXPECT_EQ(run.status, 2);
    // An error must leave standard output empty, so that a script reading results from it never
    // takes a message for one.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// The expected texts stop partway through the usage line, so the rest of each overview can change
// without breaking this test.
TEST(ToolMain, WithoutACommandTheOverviewIsTheHint) {
  const struct {
    std::string tool;
    std::string err;
  } cases[] = {
      {VUMO_KNAPSACK_PATH,
       "vumo-knapsack: missing command (generate, evaluate, encode-solution or decode-solution)\n"
       "usage: vumo-knapsack COMMAND"},
      {VUMO_RUNTIME_PATH,
       "vumo-runtime: missing command (run or plugin-help)\nusage: vumo-runtime"},
      {VUMO_SWEEP_PATH,
       "vumo-sweep: missing command (plan, run, verify, slurm, merge or report)\n"
       "usage: vumo-sweep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const vumo_testing::ChildEnd run = run_tool({c.tool});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // rfind() with position 0 can match only at the very start, which makes this a prefix test; on
    // a mismatch the full text is printed.
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  }
}

// Help is a success: status 0, the usage on standard output and nothing on standard error. It has
// to work for the program and for a single command alike.
TEST(ToolMain, HelpAndItsShortFormGoToStandardOutput) {
  const struct {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {{VUMO_KNAPSACK_PATH, "-h"}, "usage: vumo-knapsack COMMAND"},
      {{VUMO_KNAPSACK_PATH, "decode-solution", "-h"}, "usage: vumo-knapsack decode-solution"},
      // Help wins over options that would be mistakes.
      {{VUMO_KNAPSACK_PATH, "generate", "--colour", "--help"}, "usage: vumo-knapsack generate"},
      {{VUMO_RUNTIME_PATH, "-h"}, "usage: vumo-runtime <command>"},
      {{VUMO_RUNTIME_PATH, "plugin-help", "-h"}, "usage: vumo-runtime plugin-help"},
      {{VUMO_SWEEP_PATH, "merge", "-h"}, "usage: vumo-sweep merge"},
      {{VUMO_SWEEP_PATH, "slurm", "--help"}, "usage: vumo-sweep slurm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const vumo_testing::ChildEnd run = run_tool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
  }
}

}  // namespace
