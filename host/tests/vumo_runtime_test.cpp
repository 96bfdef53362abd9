// vumo-runtime as a user runs it: a subprocess whose exit status, standard
// output and standard error are checked.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/messages.h"
#include "tests/support/plugins.h"
#include "tests/support/temp_files.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/json.h"

namespace {

using vumo_testing::ChildEnd;
using vumo_testing::kPanic;
using vumo_testing::kRetired;
using vumo_testing::write_file;

// Runs the program as a child process and checks what a caller can observe: exit status, messages
// and the JSON report. A test passes arguments to a small launcher, turns the finished child into
// a parsed report and compares fields through lookups that tolerate missing keys. Usage errors
// come from a table, while the other tests use a retired solver, the default solver, or a test
// plug-in that saves given solutions and then ends in a chosen way. Runs inside the program's own
// process and isolated runs are held to the same best solution. The tests share one temporary
// directory, so each kind of file in it has its own name.
const std::string kQuadQuick = vumo_testing::plugin_path("vumo_knapsack_quad_quick");
// Steered through its hyperparameters: it saves the lists under "solutions" in order, then ends as
// "then" says, which here is return, exhaust, loop or crash.
const std::string kSaver = vumo_testing::plugin_path("vumo_test_saver_plugin");

// This process's temporary directory, removed with its files at exit.
const vumo_testing::TempDir& temp_dir() {
  // Created at the first call and shared by every test in this process. A test that reuses a file
  // name overwrites what an earlier one wrote.
  static const vumo_testing::TempDir dir("vumo-runtime-test");
  return dir;
}

// Adds the program path in front, so callers list only the arguments; an empty list runs the
// program with no command at all.
ChildEnd vumo_runtime(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VUMO_RUNTIME_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return vumo_testing::run_program(argv);
}

// The report on standard output, which must be one JSON object on one line.
vumo::json::Object report_of(const ChildEnd& finished) {
  // These checks are non-fatal because a fatal GoogleTest assertion cannot be used in a function
  // that returns a value. Exit status 0 is expected even when the outcome is an error, a timeout
  // or a crash: the run was reported, so the program itself succeeded.
  EXPECT_EQ(finished.exit_code(), 0) << finished.err;
  // Needed beside the next check: for empty output, find gives npos and size() - 1 wraps round to
  // the same value, so the two would compare equal.
  EXPECT_FALSE(finished.out.empty());
  // The first newline must also be the last character, which rules out a second line as well as a
  // missing line end.
  EXPECT_EQ(finished.out.find('\n'), finished.out.size() - 1) << finished.out;
  auto parsed = vumo::json::parse(finished.out);
  if (!parsed.ok() || !parsed.value().is_object()) {
    ADD_FAILURE() << "not a JSON object: " << finished.out;
    // After the recorded failure the caller gets an empty object, whose lookups give the fallback
    // values of the helpers below instead of stopping the whole test program.
    return {};
  }
  // Moves the object out of the parse result, which is not used again.
  return std::move(std::move(parsed).value().as_object());
}

// A key that is absent, null or not a string gives "<missing>", so the comparison fails with a
// readable text. The result is a copy and stays valid when the report passed in is a temporary, as
// in several tests below.
std::string text_field(const vumo::json::Object& report, std::string_view key) {
  const vumo::json::Value* value = report.find(key);
  if (value == nullptr || !value->is_string()) return "<missing>";
  return std::string(std::string_view(value->as_string()));
}

// An absent key, or a value that is no unsigned 64-bit integer, gives 2^64 - 1, which no expected
// count in these tests equals.
uint64_t number_field(const vumo::json::Object& report, std::string_view key) {
  const vumo::json::Value* value = report.find(key);
  if (value == nullptr) return ~0ULL;
  return value->get_integer<uint64_t>().value_or(~0ULL);
}

// ---- Usage errors -----------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string expected;  // part of the message on standard error
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

// Needs no state of its own; it exists to tie the parameter type to the test and its table.
class VumoRuntimeUsage : public ::testing::TestWithParam<UsageCase> {};

// A usage error has to be found before any report is written, hence the check that standard output
// is empty.
TEST_P(VumoRuntimeUsage, ExitsWithStatus2AndAMessage) {
  const UsageCase& c = GetParam();
  const ChildEnd finished = vumo_runtime(c.args);
  EXPECT_EQ(finished.exit_code(), 2);
  EXPECT_EQ(finished.out, "");
  EXPECT_NE(finished.err.find(c.expected), std::string::npos) << finished.err;
}

// Several rows fix fine points of parsing. In "--plugin --fuel 1" the second option is not
// swallowed as the value of the first, yet "-2" after --timeout is taken as a value and then
// refused. Options that exclude each other are reported as such although the paths given with them
// are no usable input. /proc/self/status exists, so that row gets past the file-not-found check
// and fails on loading. Values appear both as a separate word and after an equals sign.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, VumoRuntimeUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "missing command"},
        UsageCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"UnknownOption", {"run", "--bogus", "1"}, "unknown option --bogus"},
        UsageCase{
            "UnknownPluginHelpOption", {"plugin-help", "--fuel", "1"}, "unknown option --fuel"},
        UsageCase{"MissingValue", {"run", "--fuel"}, "option --fuel needs a value"},
        UsageCase{"MissingValueBeforeOption",
                  {"run", "--plugin", "--fuel", "1"},
                  "option --plugin needs a value"},
        UsageCase{"BadNumber", {"run", "--fuel", "12x"}, "not a decimal integer"},
        UsageCase{
            "NumberOutOfRange", {"run", "--calls", "99999999999999999999999"}, "out of range"},
        UsageCase{"NoThreads", {"run", "--threads", "0"}, "from 1 to 4096"},
        UsageCase{"NoCalls", {"run", "--calls=0"}, "at least 1 call"},
        UsageCase{"RepeatedOption", {"run", "--fuel", "1", "--fuel", "2"}, "more than once"},
        UsageCase{"MissingPluginFile",
                  {"run", "--plugin", "/nonexistent/libx.so"},
                  "plug-in file not found: /nonexistent/libx.so"},
        UsageCase{"MissingPluginFileForHelp",
                  {"plugin-help", "--plugin", "/nonexistent/libx.so"},
                  "plug-in file not found: /nonexistent/libx.so"},
        UsageCase{"BadSeed", {"run", "--seed", "abc"}, "option --seed: "},
        UsageCase{"BadTrack", {"run", "--track", "num_items=5"}, "option --track: "},
        UsageCase{"TrackAndChallenge",
                  {"run", "--track", "num_items=1,density=1", "--challenge", "/tmp"},
                  "exclude each other"},
        UsageCase{"TwoHyperparameterSources",
                  {"run", "--hyperparameters", "{}", "--hyperparameters-file", "/tmp/x"},
                  "exclude each other"},
        UsageCase{"MissingHyperparametersFile",
                  {"run", "--hyperparameters-file", "/nonexistent/h.json"},
                  "cannot open /nonexistent/h.json"},
        UsageCase{"MissingChallengeFile",
                  {"run", "--challenge", "/nonexistent/c.json"},
                  "cannot open /nonexistent/c.json"},
        UsageCase{"PositionalArgument", {"run", "extra"}, "unexpected argument 'extra'"},
        UsageCase{"IsolateWithThreads",
                  {"run", "--isolate", "--threads", "2"},
                  "--isolate makes exactly one call"},
        UsageCase{"IsolateWithCalls",
                  {"run", "--calls", "3", "--isolate"},
                  "--isolate makes exactly one call"},
        UsageCase{"IsolateTakesNoValue", {"run", "--isolate=1"}, "option --isolate takes no value"},
        UsageCase{"TimeoutWithoutIsolate",
                  {"run", "--timeout", "1"},
                  "option --timeout applies only with --isolate"},
        UsageCase{"LoadTimeoutWithoutIsolate",
                  {"run", "--load-timeout", "1"},
                  "option --load-timeout applies only with --isolate"},
        UsageCase{"CpuLimitWithoutIsolate",
                  {"run", "--cpu-seconds", "1"},
                  "option --cpu-seconds applies only with --isolate"},
        UsageCase{"AddressSpaceWithoutIsolate",
                  {"run", "--address-space", "1000000000"},
                  "option --address-space applies only with --isolate"},
        UsageCase{"ZeroCpuLimit",
                  {"run", "--isolate", "--cpu-seconds", "0"},
                  "option --cpu-seconds needs whole seconds from 1 to a year, got 0"},
        UsageCase{"TinyAddressSpace",
                  {"run", "--isolate", "--address-space", "4096"},
                  "option --address-space needs at least 67108864 bytes, got 4096"},
        UsageCase{"ZeroTimeout",
                  {"run", "--isolate", "--timeout", "0"},
                  "option --timeout needs a number of seconds above 0"},
        UsageCase{"NegativeTimeout", {"run", "--isolate", "--timeout", "-2"}, "got '-2'"},
        UsageCase{"TextTimeout", {"run", "--isolate", "--timeout", "soon"}, "got 'soon'"},
        UsageCase{"InfiniteTimeout", {"run", "--isolate", "--timeout", "inf"}, "got 'inf'"},
        UsageCase{"IsolatedMissingPluginFile",
                  {"run", "--isolate", "--plugin", "/nonexistent/libx.so"},
                  "plug-in file not found: /nonexistent/libx.so"},
        UsageCase{"IsolatedPluginNotALibrary",
                  {"run", "--isolate", "--plugin", "/proc/self/status"},
                  "cannot load plug-in /proc/self/status"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs -------------------------------------------------------------------

TEST(VumoRuntimeRun, ObjectTextReachesTheRetiredAlgorithm) {
  // Valid JSON that the solver has no use for: the run must end with the solver's own retirement
  // message and not with a parse error.
  const ChildEnd finished =
      vumo_runtime({"run", "--plugin", kQuadQuick, "--hyperparameters", R"({"a":1})"});
  const vumo::json::Object report = report_of(finished);
  // Twelve keys is the full report of a run without --isolate; their order is checked further down
  // with the saver plug-in.
  EXPECT_EQ(report.size(), 12u);
  EXPECT_EQ(text_field(report, "outcome"), "error");
  EXPECT_EQ(text_field(report, "message"), kRetired);
  EXPECT_EQ(number_field(report, "calls"), 1u);
  for (const char* key : {"fuel_remaining", "runtime_signature", "curr_memory_usage",
                          "total_memory_usage", "max_memory_usage"}) {
    // Fatal, because the next line dereferences the same lookup.
    ASSERT_NE(report.find(key), nullptr) << key;
    EXPECT_TRUE(report.find(key)->is_integer()) << key;
  }
  // The retired algorithm saves nothing.
  EXPECT_EQ(number_field(report, "solutions_saved"), 0u);
  // With nothing saved, these keys stay in the report with a null value, so a reader can rely on
  // their presence.
  for (const char* key : {"total_value", "solution", "items"}) {
    ASSERT_NE(report.find(key), nullptr) << key;
    EXPECT_TRUE(report.find(key)->is_null()) << key;
  }
  // An error returned by the algorithm is part of the report and adds nothing to standard error.
  EXPECT_EQ(finished.err, "");
}

// An unclosed bracket makes the plug-in panic while reading its hyperparameters. The panic must
// become an ordinary report with exit status 0, which report_of checks, while its source position
// goes to standard error.
TEST(VumoRuntimeRun, BadTextIsContained) {
  const ChildEnd finished = vumo_runtime({"run", "--plugin", kQuadQuick, "--hyperparameters", "["});
  EXPECT_EQ(text_field(report_of(finished), "message"), kPanic);
  EXPECT_NE(finished.err.find("vumo-binary/src/entry_point.cpp:"), std::string::npos)
      << finished.err;
}

// The default plug-in is the tabu search solver in ../lib: with a budget it
// returns ok and its best selection, scored by the host.
TEST(VumoRuntimeRun, DefaultPluginIsFoundBesideTheProgram) {
  // No --plugin is given, so the run succeeds only if the program locates its default by itself.
  const ChildEnd finished =
      vumo_runtime({"run", "--fuel", "100000000", "--track", "num_items=20,density=50"});
  // Fatal, so that a plug-in that was not found shows the program's message instead of a series of
  // failed lookups.
  ASSERT_EQ(finished.exit_code(), 0) << finished.err;
  const vumo::json::Object report = report_of(finished);
  EXPECT_EQ(text_field(report, "outcome"), "ok");
  EXPECT_GE(number_field(report, "solutions_saved"), 1u);
  EXPECT_GT(number_field(report, "total_value"), 0u);
}

TEST(VumoRuntimeRun, HyperparametersFromAFile) {
  const std::string path = temp_dir() / "vumo_runtime_hyperparameters";
  // Spread over several lines and with nested values, to show that the content of a file need not
  // be compact.
  write_file(path, "{\n  \"b\": [1, 2],\n  \"a\": {}\n}\n");
  // A generous budget: unoptimised and instrumented builds charge more.
  const ChildEnd finished = vumo_runtime(
      {"run", "--plugin", kQuadQuick, "--fuel", "100000000", "--hyperparameters-file", path});
  EXPECT_EQ(text_field(report_of(finished), "message"), kRetired);
}

// Each of the 3 threads makes 4 calls, so the report must count 3 * 4 = 12, with a single fuel
// figure for all of them.
TEST(VumoRuntimeRun, ThreadsTimesCallsShareOneBudget) {
  const ChildEnd finished =
      vumo_runtime({"run", "--plugin", kQuadQuick, "--threads", "3", "--calls", "4", "--fuel",
                    "100000000", "--hyperparameters", "{}"});
  const vumo::json::Object report = report_of(finished);
  EXPECT_EQ(number_field(report, "calls"), 12u);
  EXPECT_EQ(text_field(report, "message"), kRetired);
  const vumo::json::Value* fuel = report.find("fuel_remaining");
  ASSERT_NE(fuel, nullptr);
  // The fallback is the budget itself, so a value that is not an integer fails the comparison just
  // as an untouched budget would.
  EXPECT_LT(fuel->get_integer<int64_t>().value_or(100000000), 100000000);
}

TEST(VumoRuntimeRun, GeneratedAndReadChallenges) {
  const std::string seed(64, 'a');
  // The first of two ways to get a challenge: generated by the program from a seed and a track.
  EXPECT_EQ(text_field(report_of(vumo_runtime({"run", "--plugin", kQuadQuick, "--seed", seed,
                                               "--track", "num_items=20,density=50"})),
                       "message"),
            kRetired);

  namespace knapsack = vumo_challenges::knapsack;
  // The second way: an instance made in this process is written out as JSON and read back by the
  // program, so writer and reader must agree on the format.
  const knapsack::Challenge challenge =
      knapsack::Challenge::generate_instance(knapsack::Seed{}, knapsack::Track{5, 40});
  const std::string path = temp_dir() / "vumo_runtime_challenge";
  write_file(path, std::string(std::string_view(knapsack::write_challenge_json(challenge))));
  EXPECT_EQ(
      text_field(report_of(vumo_runtime({"run", "--plugin", kQuadQuick, "--challenge", path})),
                 "message"),
      kRetired);

  // Overwrites the same file with an object that parses as JSON but is no challenge. The message
  // must name both the option and the path, and the status is 2, as for other usage errors.
  write_file(path, "{\"seed\": 1}");
  const ChildEnd bad = vumo_runtime({"run", "--challenge", path});
  EXPECT_EQ(bad.exit_code(), 2);
  EXPECT_NE(bad.err.find("option --challenge: " + path + ": "), std::string::npos) << bad.err;
}

// Without --isolate the algorithm shares the program's process, so running out of fuel ends the
// program too, with status 87 and no JSON report. Compare the isolated run below, where the same
// event is an outcome.
TEST(VumoRuntimeRun, SpentBudgetEndsTheProcessWithTheSignatureLine) {
  const ChildEnd finished = vumo_runtime({"run", "--fuel", "1"});
  EXPECT_EQ(finished.exit_code(), 87);
  // regex_match has to cover the whole output, so anything before or after the signature line
  // fails the test.
  EXPECT_TRUE(std::regex_match(finished.out, std::regex("\nRuntime signature: [0-9]+\n")))
      << finished.out;
}

// ---- Saved solutions ----------------------------------------------------------

// The saver test algorithm's instance: four items, weights 1..4, values
// 10..40, 5 more for items 0 and 1 together, at most weight 5.
std::string small_challenge_file() {
  // Every caller rewrites the file with the same content, so the tests that use it do not depend
  // on their order.
  const std::string path = temp_dir() / "vumo_runtime_small_challenge";
  // The bonus of 5 stands at both [0][1] and [1][0], which keeps the matrix symmetric. The last
  // digits of the seed make it recognisable when a report repeats it.
  write_file(path, R"({"seed": "00000000000000000000000000000000000000000000000000000000000000ab",
    "num_items": 4, "weights": [1, 2, 3, 4], "values": [10, 20, 30, 40],
    "pair_values": [[0, 5, 0, 0], [5, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], "max_weight": 5})");
  return path;
}

// 35, too heavy, 50, 50 again, a repeated item, an index out of range.
std::string saver_text(const std::string& then) {
  // Worked out on the small challenge: [0, 1] gives 10 + 20 + 5 = 35 at weight 3; [2, 3] weighs 7,
  // over the limit of 5; [1, 2] gives 20 + 30 = 50 and [0, 3] gives 10 + 40 = 50, both at weight
  // 5. The argument is pasted in without escaping, so it must be a plain word.
  return R"({"solutions": [[0, 1], [2, 3], [1, 2], [0, 3], [0, 0], [9]], "then": ")" + then + "\"}";
}

// Works on the raw text, because the order in which keys were written is what is being checked. It
// expects lower-case names with underscores, followed by a colon and one space; a key of another
// shape would go unnoticed, and changed spacing would give an empty list.
std::vector<std::string> keys_in_order(const std::string& line) {
  std::vector<std::string> keys;
  const std::regex key("\"([a-z_]+)\": ");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator();
       ++it)
    keys.push_back((*it)[1]);
  return keys;
}

// Shared by the in-process and isolated tests that save solutions. A fatal failure in here leaves
// this function but not the calling test.
void expect_best_solution(const vumo::json::Object& report) {
  // Counts every attempt to save, the three invalid ones and the tie included.
  EXPECT_EQ(number_field(report, "solutions_saved"), 6u);
  EXPECT_EQ(number_field(report, "total_value"), 50u);
  const vumo::json::Value* items = report.find("items");
  ASSERT_TRUE(items != nullptr && items->is_array());
  ASSERT_EQ(items->as_array().size(), 2u);
  // Items 1 and 2 are the first selection worth 50. Had the later tie replaced it, the report
  // would list 0 and 3.
  EXPECT_EQ(items->as_array()[0].as_unsigned(), 1u);
  EXPECT_EQ(items->as_array()[1].as_unsigned(), 2u);
  // The encoded form is checked for its type alone; the item list above already fixes the content.
  EXPECT_TRUE(report.find("solution") != nullptr && report.find("solution")->is_string());
}

// The plug-in returns normally here, which gives the reference for the isolated tests: however the
// algorithm ends, the same best solution must be reported.
TEST(VumoRuntimeRun, InProcessRunReportsTheBestSavedSolution) {
  const std::string challenge = small_challenge_file();
  const ChildEnd finished =
      vumo_runtime({"run", "--plugin", kSaver, "--challenge", challenge, "--fuel", "100000000",
                    "--hyperparameters", saver_text("return")});
  const std::vector<std::string> expected_keys = {"outcome",
                                                  "message",
                                                  "calls",
                                                  "fuel_remaining",
                                                  "runtime_signature",
                                                  "curr_memory_usage",
                                                  "total_memory_usage",
                                                  "max_memory_usage",
                                                  "solutions_saved",
                                                  "total_value",
                                                  "solution",
                                                  "items"};
  // Compared before parsing, so a change in the order of keys is shown together with the full
  // output line.
  EXPECT_EQ(keys_in_order(finished.out), expected_keys) << finished.out;
  const vumo::json::Object report = report_of(finished);
  EXPECT_EQ(text_field(report, "outcome"), "ok");
  expect_best_solution(report);
}

// Exhaustion in the child: the report comes from the parent with the best
// solution saved before it and the signature the plug-in printed.
TEST(VumoRuntimeIsolated, ExhaustionKeepsTheBestSolutionAndReportsEveryKeyInOrder) {
  const std::string challenge = small_challenge_file();
  constexpr uint64_t kLarge = 100000000;
  // A first run with ample fuel measures what saving the six solutions costs in this build, since
  // the charge differs between builds.
  const vumo::json::Object returned =
      report_of(vumo_runtime({"run", "--plugin", kSaver, "--challenge", challenge, "--fuel",
                              std::to_string(kLarge), "--hyperparameters", saver_text("return")}));
  // The measured cost plus a margin of 5000: enough to save everything, yet little enough for the
  // exhausting run to use up. If 99990000 of the 100000000 remained, the cost would be 10000 and
  // the budget 15000.
  const uint64_t budget = kLarge - number_field(returned, "fuel_remaining") + 5000;
  const ChildEnd finished = vumo_runtime(
      {"run", "--isolate", "--timeout", "60", "--plugin", kSaver, "--challenge", challenge,
       "--fuel", std::to_string(budget), "--hyperparameters", saver_text("exhaust")});
  const std::vector<std::string> expected_keys = {"outcome",
                                                  "message",
                                                  "calls",
                                                  "fuel_budget",
                                                  "fuel_used",
                                                  "fuel_remaining",
                                                  "runtime_signature",
                                                  "curr_memory_usage",
                                                  "total_memory_usage",
                                                  "max_memory_usage",
                                                  "solutions_saved",
                                                  "invalid_solutions",
                                                  "total_value",
                                                  "solution",
                                                  "items",
                                                  "seed",
                                                  "track",
                                                  "wall_seconds",
                                                  "host_live_blocks",
                                                  "host_live_bytes",
                                                  "host_refusals",
                                                  "memory_disagreement",
                                                  "tampering",
                                                  "meters_error"};
  // An isolated report has 24 keys: the 12 of an in-process run in the same relative order, with
  // the others placed among and after them.
  EXPECT_EQ(keys_in_order(finished.out), expected_keys) << finished.out;
  const vumo::json::Object report = report_of(finished);
  // With isolation, exhaustion is a normal outcome: report_of has already required exit status 0
  // and a JSON line.
  EXPECT_EQ(text_field(report, "outcome"), "fuel_exhausted");
  EXPECT_EQ(number_field(report, "calls"), 1u);
  EXPECT_EQ(number_field(report, "fuel_budget"), budget);
  EXPECT_TRUE(report.find("runtime_signature")->is_integer());
  // Too heavy, a repeated item and an index out of range make three. The second selection worth 50
  // is valid although it was not kept, so it does not count here.
  EXPECT_EQ(number_field(report, "invalid_solutions"), 3u);
  expect_best_solution(report);
  // The seed comes from the challenge file, not from an option.
  EXPECT_EQ(text_field(report, "seed"),
            "00000000000000000000000000000000000000000000000000000000000000ab");
  // A challenge read from a file has no track to report, unlike the generated one in the next
  // test.
  EXPECT_TRUE(report.find("track")->is_null());
  EXPECT_TRUE(report.find("wall_seconds")->is_number());
}

TEST(VumoRuntimeIsolated, QuadQuickGivesItsErrorOnAGeneratedInstance) {
  // The seed is 62 zeros and two more digits, the full 64. The track is given with its two parts
  // in reverse order on purpose.
  const ChildEnd finished =
      vumo_runtime({"run", "--isolate", "--plugin", kQuadQuick, "--seed",
                    std::string(62, '0') + "07", "--track", "density=10,num_items=30"});
  const vumo::json::Object report = report_of(finished);
  EXPECT_EQ(text_field(report, "outcome"), "error");
  EXPECT_EQ(text_field(report, "message"), kRetired);
  // The report writes the track in one fixed order, whatever order the user typed.
  EXPECT_EQ(text_field(report, "track"), "num_items=30,density=10");
  EXPECT_EQ(text_field(report, "seed"), std::string(62, '0') + "07");
  EXPECT_EQ(number_field(report, "solutions_saved"), 0u);
  EXPECT_TRUE(report.find("total_value")->is_null());
  // No --fuel was given, so this is the default budget.
  EXPECT_EQ(number_field(report, "fuel_budget"), 10000u) << "the budget a plug-in starts with";
  // Used and remaining fuel must add up to the budget exactly, so neither figure can drift on its
  // own.
  EXPECT_EQ(number_field(report, "fuel_used") + number_field(report, "fuel_remaining"), 10000u);
}

// Saves the same six solutions and then either never returns or dies. In both cases the parent
// must still exit with 0 and report what was saved before the end.
TEST(VumoRuntimeIsolated, TimeoutAndCrashAreOutcomesNotFailures) {
  const std::string challenge = small_challenge_file();
  // The crash gets time to spare: a sanitizer build writes its report
  // before the child dies, which can take longer than the loop's limit.
  for (const char* then : {"loop", "crash"}) {
    SCOPED_TRACE(then);
    // Converted to a string first, because comparing two const char* values would compare
    // addresses and not text.
    const bool loops = std::string(then) == "loop";
    // Loading has its own limit of 60 seconds, so a slow start is not charged to the 0.2 seconds
    // of the loop.
    const ChildEnd finished = vumo_runtime(
        {"run", "--isolate", "--timeout", loops ? "0.2" : "60", "--load-timeout", "60", "--plugin",
         kSaver, "--challenge", challenge, "--hyperparameters", saver_text(then)});
    const vumo::json::Object report = report_of(finished);
    EXPECT_EQ(text_field(report, "outcome"), loops ? "timeout" : "crashed");
    // The parent read the meters where the child was stopped or ended.
    EXPECT_TRUE(report.find("fuel_remaining")->is_integer()) << finished.out;
    // Null means the parent has nothing to report under this key; a forced stop or a crash alone
    // must not be taken for tampering.
    EXPECT_TRUE(report.find("tampering")->is_null()) << finished.out;
    EXPECT_TRUE(report.find("meters_error")->is_null()) << finished.out;
    // Solutions saved before the timeout or crash must survive the loss of the child.
    expect_best_solution(report);
  }
}

// ---- Help -------------------------------------------------------------------

TEST(VumoRuntimePluginHelp, StandardOutputCarriesTheHelpTextOnly) {
  // Compared exactly, with standard error empty, so that the help text can be piped on without any
  // extra lines.
  const ChildEnd finished = vumo_runtime({"plugin-help", "--plugin", kQuadQuick});
  EXPECT_EQ(finished.exit_code(), 0);
  EXPECT_EQ(finished.out, "No help information available.\n");
  EXPECT_EQ(finished.err, "");
}

TEST(VumoRuntimeHelp, EveryCommandHasHelp) {
  // Covers the program itself and each of its two commands; a new command needs its own entry
  // here.
  const std::vector<std::string> commands[] = {
      {"--help"}, {"run", "--help"}, {"plugin-help", "--help"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const ChildEnd finished = vumo_runtime(args);
    EXPECT_EQ(finished.exit_code(), 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix: the usage
    // line must come first.
    EXPECT_EQ(finished.out.rfind("usage: vumo-runtime", 0), 0u) << finished.out;
  }
}

}  // namespace
