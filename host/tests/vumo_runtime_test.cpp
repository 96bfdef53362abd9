// vumo-runtime as a user runs it: a subprocess whose exit status, standard
// output and standard error are checked.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/json.h"

namespace {

constexpr char kRetired[] = "This algorithm is no longer compatible.";
constexpr char kPanic[] = "Panic occurred calling solve_challenge";

struct Finished {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

std::string temp_path(const char* stem) {
  std::string path = std::string("/tmp/") + stem + "_XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  close(fd);
  return path;
}

std::string slurp(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

Finished vumo_runtime(const std::vector<std::string>& args) {
  const std::string out_path = temp_path("vumo_runtime_out");
  const std::string err_path = temp_path("vumo_runtime_err");
  std::vector<char*> argv;
  std::string program = VUMO_RUNTIME_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Finished finished;
  if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  finished.out = slurp(out_path);
  finished.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return finished;
}

// The report on standard output, which must be one JSON object on one line.
vumo::json::Object report_of(const Finished& finished) {
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_FALSE(finished.out.empty());
  EXPECT_EQ(finished.out.find('\n'), finished.out.size() - 1) << finished.out;
  auto parsed = vumo::json::parse(finished.out);
  if (!parsed.ok() || !parsed.value().is_object()) {
    ADD_FAILURE() << "not a JSON object: " << finished.out;
    return {};
  }
  return std::move(std::move(parsed).value().as_object());
}

std::string text_field(const vumo::json::Object& report, std::string_view key) {
  const vumo::json::Value* value = report.find(key);
  if (value == nullptr || !value->is_string()) return "<missing>";
  return std::string(std::string_view(value->as_string()));
}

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

class VumoRuntimeUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(VumoRuntimeUsage, ExitsWithStatus2AndAMessage) {
  const UsageCase& c = GetParam();
  const Finished finished = vumo_runtime(c.args);
  EXPECT_EQ(finished.status, 2);
  EXPECT_EQ(finished.out, "");
  EXPECT_NE(finished.err.find(c.expected), std::string::npos) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, VumoRuntimeUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "missing command"},
        UsageCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"UnknownOption", {"run", "--bogus", "1"}, "unknown option --bogus"},
        UsageCase{"UnknownPluginHelpOption", {"plugin-help", "--fuel", "1"}, "unknown option --fuel"},
        UsageCase{"MissingValue", {"run", "--fuel"}, "option --fuel needs a value"},
        UsageCase{"MissingValueBeforeOption", {"run", "--plugin", "--fuel", "1"},
                  "option --plugin needs a value"},
        UsageCase{"BadNumber", {"run", "--fuel", "12x"}, "not a decimal integer"},
        UsageCase{"NumberOutOfRange", {"run", "--calls", "99999999999999999999999"},
                  "out of range"},
        UsageCase{"NoThreads", {"run", "--threads", "0"}, "from 1 to 4096"},
        UsageCase{"NoCalls", {"run", "--calls=0"}, "at least 1 call"},
        UsageCase{"RepeatedOption", {"run", "--fuel", "1", "--fuel", "2"}, "more than once"},
        UsageCase{"MissingPluginFile", {"run", "--plugin", "/nonexistent/libx.so"},
                  "plug-in file not found: /nonexistent/libx.so"},
        UsageCase{"MissingPluginFileForHelp", {"plugin-help", "--plugin", "/nonexistent/libx.so"},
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
        UsageCase{"MissingChallengeFile", {"run", "--challenge", "/nonexistent/c.json"},
                  "cannot open /nonexistent/c.json"},
        UsageCase{"PositionalArgument", {"run", "extra"}, "unexpected argument 'extra'"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs -------------------------------------------------------------------

TEST(VumoRuntimeRun, ObjectTextReachesTheRetiredAlgorithm) {
  const Finished finished =
      vumo_runtime({"run", "--plugin", VUMO_PLUGIN_PATH, "--hyperparameters", R"({"a":1})"});
  const vumo::json::Object report = report_of(finished);
  EXPECT_EQ(report.size(), 8u);
  EXPECT_EQ(text_field(report, "outcome"), "error");
  EXPECT_EQ(text_field(report, "message"), kRetired);
  EXPECT_EQ(number_field(report, "calls"), 1u);
  for (const char* key : {"fuel_remaining", "runtime_signature", "curr_memory_usage",
                          "total_memory_usage", "max_memory_usage"}) {
    ASSERT_NE(report.find(key), nullptr) << key;
    EXPECT_TRUE(report.find(key)->is_integer()) << key;
  }
  EXPECT_EQ(finished.err, "");
}

TEST(VumoRuntimeRun, BadTextIsContained) {
  const Finished finished =
      vumo_runtime({"run", "--plugin", VUMO_PLUGIN_PATH, "--hyperparameters", "["});
  EXPECT_EQ(text_field(report_of(finished), "message"), kPanic);
  EXPECT_NE(finished.err.find("vumo-binary/src/entry_point.cpp:"), std::string::npos)
      << finished.err;
}

TEST(VumoRuntimeRun, DefaultPluginIsFoundBesideTheProgram) {
  const Finished finished = vumo_runtime({"run"});
  EXPECT_EQ(text_field(report_of(finished), "message"), kRetired);
}

TEST(VumoRuntimeRun, HyperparametersFromAFile) {
  const std::string path = temp_path("vumo_runtime_hyperparameters");
  write_file(path, "{\n  \"b\": [1, 2],\n  \"a\": {}\n}\n");
  // A generous budget: unoptimised and instrumented builds charge more.
  const Finished finished =
      vumo_runtime({"run", "--fuel", "100000000", "--hyperparameters-file", path});
  EXPECT_EQ(text_field(report_of(finished), "message"), kRetired);
  std::remove(path.c_str());
}

TEST(VumoRuntimeRun, ThreadsTimesCallsShareOneBudget) {
  const Finished finished = vumo_runtime({"run", "--threads", "3", "--calls", "4", "--fuel",
                                          "100000000", "--hyperparameters", "{}"});
  const vumo::json::Object report = report_of(finished);
  EXPECT_EQ(number_field(report, "calls"), 12u);
  EXPECT_EQ(text_field(report, "message"), kRetired);
  const vumo::json::Value* fuel = report.find("fuel_remaining");
  ASSERT_NE(fuel, nullptr);
  EXPECT_LT(fuel->get_integer<int64_t>().value_or(100000000), 100000000);
}

TEST(VumoRuntimeRun, GeneratedAndReadChallenges) {
  const std::string seed(64, 'a');
  EXPECT_EQ(text_field(report_of(vumo_runtime({"run", "--seed", seed, "--track",
                                               "num_items=20,density=50"})),
                       "message"),
            kRetired);

  namespace knapsack = vumo_challenges::knapsack;
  const knapsack::Challenge challenge =
      knapsack::Challenge::generate_instance(knapsack::Seed{}, knapsack::Track{5, 40});
  const std::string path = temp_path("vumo_runtime_challenge");
  write_file(path, std::string(std::string_view(knapsack::write_challenge_json(challenge))));
  EXPECT_EQ(text_field(report_of(vumo_runtime({"run", "--challenge", path})), "message"),
            kRetired);

  write_file(path, "{\"seed\": 1}");
  const Finished bad = vumo_runtime({"run", "--challenge", path});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("option --challenge: " + path + ": "), std::string::npos) << bad.err;
  std::remove(path.c_str());
}

TEST(VumoRuntimeRun, SpentBudgetEndsTheProcessWithTheSignatureLine) {
  const Finished finished = vumo_runtime({"run", "--fuel", "1"});
  EXPECT_EQ(finished.status, 87);
  EXPECT_TRUE(std::regex_match(finished.out, std::regex("\nRuntime signature: [0-9]+\n")))
      << finished.out;
}

// ---- Help -------------------------------------------------------------------

TEST(VumoRuntimePluginHelp, StandardOutputCarriesTheHelpTextOnly) {
  const Finished finished = vumo_runtime({"plugin-help", "--plugin", VUMO_PLUGIN_PATH});
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out, "No help information available.\n");
  EXPECT_EQ(finished.err, "");
}

TEST(VumoRuntimeHelp, EveryCommandHasHelp) {
  const std::vector<std::string> commands[] = {
      {"--help"}, {"run", "--help"}, {"plugin-help", "--help"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const Finished finished = vumo_runtime(args);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out.rfind("usage: vumo-runtime", 0), 0u) << finished.out;
  }
}

}  // namespace
