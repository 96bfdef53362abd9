// vumo-knapsack run as a process: standard output, standard error and exit
// status of each command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_files.h"
#include "vumo/json.h"

namespace {

using vumo_testing::ChildEnd;

// Runs the built tool as a child process, so the tests see what a shell user would: exit status,
// standard output and standard error. gtest constructs a new fixture object for each TEST_F, so
// each test has its own TempDir.
class VumoKnapsack : public ::testing::Test {
 protected:
  // Puts the program path in front as argv[0]; `args` holds only what follows it on the command
  // line.
  ChildEnd invoke(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VUMO_KNAPSACK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return vumo_testing::run_program(argv);
  }

  std::string write_file(const std::string& name, const std::string& contents) {
    return dir_.write(name, contents);
  }

  const vumo_testing::TempDir dir_{"vumo-knapsack-test"};
};

// Parentheses matter here: they select the count-and-character constructor and give 64 zeros.
// Braces would build a two-character string from the values 64 and '0'.
const std::string kZeroSeed(64, '0');
// Used both as the exact output expected from generate and as the input file for evaluate, so the
// totals asserted further down depend on these numbers. The pair matrix is symmetric with a zero
// diagonal. The closing line feed is the one print_line adds.
const std::string kFirstInstance =
    "{\"seed\":\"0000000000000000000000000000000000000000000000000000000000000000\","
    "\"num_items\":4,\"weights\":[17,20,1,25],\"values\":[86,0,8,7],"
    "\"pair_values\":[[0,10,41,0],[10,0,33,28],[41,33,0,5],[0,28,5,0]],\"max_weight\":31}\n";

// Compares whole output, so a change in the generator, the key order or the JSON spacing fails
// here.
TEST_F(VumoKnapsack, GeneratePrintsTheInstance) {
  const ChildEnd r = invoke({"generate", "--seed", kZeroSeed, "--track", "num_items=4,density=50"});
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.out, kFirstInstance);
  EXPECT_EQ(r.err, "");
  // The same request with the options swapped and values attached by an equals sign. The track
  // text contains equals signs of its own, so only the first one may separate the name from the
  // value.
  const ChildEnd with_equals =
      invoke({"generate", "--track=num_items=4,density=50", "--seed=" + kZeroSeed});
  EXPECT_EQ(with_equals.out, kFirstInstance);
}

// Density 101 is refused for four items in the error table below, yet accepted here: with
// num_items=0 the result is an empty instance with max_weight 0.
TEST_F(VumoKnapsack, EmptyTrackGeneratesWhateverTheDensity) {
  const ChildEnd r =
      invoke({"generate", "--seed", kZeroSeed, "--track", "num_items=0,density=101"});
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.out, "{\"seed\":\"" + kZeroSeed +
                       "\",\"num_items\":0,\"weights\":[],\"values\":[],\"pair_values\":[],"
                       "\"max_weight\":0}\n");
}

// Table of bad command lines. Each one must exit with 2, print nothing on standard output and name
// its problem on standard error.
TEST_F(VumoKnapsack, UsageAndInputErrorsExitWithStatusTwo) {
  // A valid instance, so the cases that use it fail because of the solution options and not
  // because of the file.
  const std::string challenge = write_file("c.json", kFirstInstance);
  const std::string garbage = write_file("bad.json", "{\"seed\": nope}");
  struct Case {
    std::vector<std::string> args;
    std::string in_stderr;
  };
  // The first entry has no arguments at all and expects the general usage text. Later entries go
  // through the commands in turn, from missing or repeated options to values that parse badly.
  const std::vector<Case> cases = {
      {{}, "usage: vumo-knapsack COMMAND"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"generate", "--track", "num_items=4,density=50"}, "missing option --seed"},
      {{"generate", "--seed", kZeroSeed}, "missing option --track"},
      {{"generate", "--seed"}, "option --seed needs a value"},
      {{"generate", "--seed", kZeroSeed, "--seed", kZeroSeed},
       "option --seed given more than once"},
      {{"generate", "--colour", "red"}, "unknown option --colour"},
      {{"generate", "--seed", "00", "--track", "num_items=4,density=50"},
       "--seed: invalid seed: expected 64 hexadecimal digits, found 2 characters"},
      {{"generate", "--seed", std::string(63, '0') + "x", "--track", "num_items=4,density=50"},
       "found a non-hex character at offset 63"},
      {{"generate", "--seed", kZeroSeed, "--track", "num_items=4"},
       "--track: invalid track: missing key `density`, expected a string of the form"},
      {{"generate", "--seed", kZeroSeed, "--track", "num_items=4,density=101"},
       "invalid probability"},
      {{"evaluate", "--items", "[0]"}, "missing option --challenge"},
      {{"evaluate", "--challenge", challenge}, "give exactly one of"},
      {{"evaluate", "--challenge", challenge, "--items", "[0]", "--solution", "AAAA"},
       "give exactly one of"},
      {{"evaluate", "--challenge", (dir_ / "missing.json"), "--items", "[0]"},
       "option --challenge: cannot open " + (dir_ / "missing.json") +
           ": No such file or directory"},
      {{"evaluate", "--challenge", dir_.path().string(), "--items", "[0]"},
       "option --challenge: cannot read " + dir_.path().string() + ": Is a directory"},
      {{"evaluate", "--challenge", garbage, "--items", "[0]"}, "invalid JSON: "},
      {{"evaluate", "--challenge", challenge, "--items", "[0,"}, "--items is not valid JSON"},
      {{"evaluate", "--challenge", challenge, "--items", "{}"}, "--items must be a JSON array"},
      {{"evaluate", "--challenge", challenge, "--items", "[1,-1]"},
       "--items entry 1 is not an item index"},
      {{"evaluate", "--challenge", challenge, "--solution", "%%%"},
       "expected a base64 encoded, compressed, binary-serialised Solution"},
      {{"encode-solution"}, "missing option --items"},
      {{"encode-solution", "--items", "[1.5]"}, "--items entry 0 is not an item index"},
      {{"decode-solution"}, "missing the solution TEXT"},
      {{"decode-solution", "AAAA", "BBBB"}, "give one solution TEXT only"},
      {{"decode-solution", "AAAA"}, "invalid solution text: corrupt compressed data"},
  };
  for (const Case& c : cases) {
    const ChildEnd r = invoke(c.args);
    // The joined arguments label a failed expectation, since the cases share the same assertions.
    std::string shown;
    for (const auto& arg : c.args) shown += arg + " ";
    EXPECT_EQ(r.exit_code(), 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    // Looks for a fragment instead of the whole text, which leaves the wording around it free to
    // change.
    EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << shown << "\n" << r.err;
  }
}

TEST_F(VumoKnapsack, EvaluateScoresOrRejects) {
  const std::string challenge = write_file("c.json", kFirstInstance);
  // Indices need not be sorted. Items 2 and 0 weigh 1 + 17 = 18, within the limit of 31.
  const ChildEnd valid = invoke({"evaluate", "--challenge", challenge, "--items", "[2,0]"});
  EXPECT_EQ(valid.exit_code(), 0) << valid.err;
  EXPECT_EQ(valid.out, "{\"total_value\":135}\n");  // 86 + 8 + 41

  // Weights 17 + 20 = 37 exceed 31. The refusal appears on standard output with status 1, unlike
  // the status 2 cases above.
  const ChildEnd heavy = invoke({"evaluate", "--challenge", challenge, "--items", "[0,1]"});
  EXPECT_EQ(heavy.exit_code(), 1) << heavy.err;
  EXPECT_EQ(heavy.out, "{\"error\":\"Total weight (37) exceeded max weight (31)\"}\n");

  // Item 3 taken twice would weigh 25 + 25 = 50, also over the limit, so this pins that the
  // duplicate is what gets reported.
  const ChildEnd twice = invoke({"evaluate", "--challenge", challenge, "--items", "[3,3]"});
  EXPECT_EQ(twice.exit_code(), 1);
  EXPECT_EQ(twice.out, "{\"error\":\"Duplicate items selected.\"}\n");

  // The instance has items 0 to 3, so 4 is the first index past the end.
  const ChildEnd outside = invoke({"evaluate", "--challenge", challenge, "--items", "[4]"});
  EXPECT_EQ(outside.exit_code(), 1);
  EXPECT_EQ(outside.out, "{\"error\":\"Item (4) is out of bounds\"}\n");
}

// Encoded text is opaque here: the test never compares it with a fixed string, only checks that
// decoding returns the same items and that evaluate accepts it.
TEST_F(VumoKnapsack, SolutionTextRoundTripsThroughTheCommands) {
  // Unsorted indices show that order survives, and the largest 64-bit value shows that no
  // precision is lost and that encoding needs no instance to check bounds against.
  const ChildEnd encoded =
      invoke({"encode-solution", "--items", "[3, 1, 2, 18446744073709551615]"});
  ASSERT_EQ(encoded.exit_code(), 0) << encoded.err;
  auto parsed = vumo::json::parse(encoded.out);
  ASSERT_TRUE(parsed.ok()) << encoded.out;
  const vumo::json::Value* text = parsed.value().as_object().find("solution");
  // Fatal on purpose, because the next line dereferences the pointer.
  ASSERT_NE(text, nullptr);
  const std::string solution(text->as_string().data(), text->as_string().size());

  const ChildEnd decoded = invoke({"decode-solution", solution});
  EXPECT_EQ(decoded.exit_code(), 0) << decoded.err;
  EXPECT_EQ(decoded.out, "{\"items\":[3,1,2,18446744073709551615]}\n");

  const std::string challenge = write_file("c.json", kFirstInstance);
  const ChildEnd small = invoke({"encode-solution", "--items", "[3,2]"});
  auto small_parsed = vumo::json::parse(small.out);
  ASSERT_TRUE(small_parsed.ok()) << small.out;
  // A reference into small_parsed, which therefore has to stay alive until the text is copied into
  // the argument below.
  const vumo::String& small_text = small_parsed.value().as_object().find("solution")->as_string();
  const ChildEnd scored = invoke({"evaluate", "--challenge", challenge, "--solution",
                                  std::string(small_text.data(), small_text.size())});
  EXPECT_EQ(scored.exit_code(), 0) << scored.err;
  // Values 8 + 7 and the pair (2,3) 5; weight 1 + 25 = 26.
  EXPECT_EQ(scored.out, "{\"total_value\":20}\n");
}

TEST_F(VumoKnapsack, EveryCommandHasHelp) {
  // The loop variable is a std::string, not a const char*, so that it can be appended to the
  // literal in the prefix check.
  for (const std::string command : {"generate", "evaluate", "encode-solution", "decode-solution"}) {
    const ChildEnd r = invoke({command, "--help"});
    EXPECT_EQ(r.exit_code(), 0) << command;
    // rfind limited to position 0 is a starts-with test: it yields 0 on a match and npos
    // otherwise. The output must therefore begin with the usage line of the command that was asked
    // for.
    EXPECT_EQ(r.out.rfind("usage: vumo-knapsack " + command, 0), 0u) << r.out;
  }
  const ChildEnd overview = invoke({"--help"});
  EXPECT_EQ(overview.exit_code(), 0);
  EXPECT_NE(overview.out.find("decode-solution"), std::string::npos);
}

}  // namespace
