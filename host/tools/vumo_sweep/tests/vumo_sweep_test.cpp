// vumo-sweep as a user runs it: subprocesses on real sweep files, real
// plug-ins and the real vumo-runtime, their results files read back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/plugins.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_files.h"
#include "vumo/json.h"

namespace {

namespace fs = std::filesystem;
namespace json = vumo::json;

// Used both as a listed seed and as the `base` of a derived range, since each of those takes 64
// hexadecimal digits.
constexpr char kZeroSeed[] = "0000000000000000000000000000000000000000000000000000000000000000";

using vumo_testing::ChildEnd;

// Puts the program's path in front as argv[0], so callers pass only the subcommand and its
// options. The returned ChildEnd holds the exit code and both output streams for the checks.
ChildEnd sweep(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VUMO_SWEEP_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return vumo_testing::run_program(argv);
}

using vumo_testing::read_file;
using vumo_testing::TempDir;
using vumo_testing::write_file;

// A text that doesn't parse is recorded as a non-fatal failure and a default Value comes back,
// because gtest's ASSERT macros can't be used in a function that returns a value. The caller
// therefore carries on after a bad line.
json::Value parse(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) {
    ADD_FAILURE() << "not JSON: " << text;
    return json::Value();
  }
  return std::move(parsed).value();
}

// getline drops the newline and also yields a last line that has none, so "a\nb" and "a\nb\n" both
// give two lines, and empty text gives none. The line count alone can't show whether the last
// record was finished; the resume test checks the final byte for that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<json::Value> records_in(const std::string& results) {
  std::vector<json::Value> records;
  for (const std::string& line : lines_of(read_file(results))) records.push_back(parse(line));
  return records;
}

// Gives a string's bare contents and the JSON text of any other value, so an absent hyperparameter
// set reads as "null" and an object as its compact form. A key that isn't there gives "<absent>",
// which keeps it distinct from a null value.
std::string text(const json::Value& object, const char* key) {
  const json::Value* value = object.as_object().find(key);
  if (value == nullptr) return "<absent>";
  if (value->is_string()) return std::string(value->as_string());
  vumo::String written;
  json::write(*value, written);
  return std::string(written);
}

// UINT64_MAX stands for a key that isn't there or a value that doesn't read as a uint64_t, so an
// equality check against a real count fails instead of matching a default such as 0.
uint64_t number(const json::Value& object, const char* key) {
  const json::Value* value = object.as_object().find(key);
  return value != nullptr ? value->get_integer<uint64_t>().value_or(UINT64_MAX) : UINT64_MAX;
}

// The records of a results file by key, each without the fields that measure
// time, as text: what two runs of the same sweep must agree on.
std::map<std::string, std::string> comparable(const std::string& results) {
  // Keyed by run rather than by position, so two results files compare equal even when their runs
  // finished in a different order.
  std::map<std::string, std::string> by_key;
  for (const std::string& line : lines_of(read_file(results))) {
    json::Value record = parse(line);
    vumo::Vector<json::Member> kept;
    for (const json::Member& member : record.as_object()) {
      // Both durations change from one execution to the next; leaving either in would make equal
      // sweeps compare unequal.
      if (member.key == "wall_seconds" || member.key == "cpu_seconds") continue;
      vumo::String value;
      json::write(member.value, value);
      // The value goes through its JSON text and back to make a separate Value for the new object,
      // which leaves `record` whole for reading its key below.
      kept.push_back({member.key, json::parse(value).value()});
    }
    vumo::String written;
    json::write(json::Value(json::Object::from_members(std::move(kept))), written);
    // emplace refuses a key that is already there, so a run recorded twice fails here instead of
    // silently replacing the earlier entry. Callers rely on this when they take the map's size as
    // the number of distinct runs.
    EXPECT_TRUE(by_key.emplace(text(record, "key"), std::string(written)).second)
        << "key recorded twice: " << text(record, "key");
  }
  return by_key;
}

// Each argument is pasted in as raw JSON, so callers write the brackets and quotes themselves.
// That also lets a test put in a value of the wrong kind, such as "[0]" for the fuel or "0" for
// the timeout.
std::string sweep_file(const std::string& plugins, const std::string& tracks,
                       const std::string& seeds, const std::string& fuel,
                       const std::string& hyperparameters, const std::string& timeout = "30") {
  return "{\"plugins\": " + plugins + ", \"tracks\": " + tracks + ", \"seeds\": " + seeds +
         ", \"fuel\": " + fuel + ", \"hyperparameters\": " + hyperparameters +
         ", \"timeout\": " + timeout + "}";
}

// Adds the quotes and escapes nothing, so the path must not contain a quote or a backslash.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

const std::string kBehaviour = vumo_testing::plugin_path("vumo_sweep_behaviour_plugin");
const std::string kQuadQuick = vumo_testing::plugin_path("vumo_knapsack_quad_quick");
const std::string kBox = vumo_testing::plugin_path("vumo_test_box_plugin");

// ---- plan ------------------------------------------------------------------

TEST(SweepPlan, ExpandsEveryCombinationInOrderWithStableKeys) {
  TempDir dir;
  // plan hashes the plug-in files and loads nothing: any bytes will do.
  write_file(dir / "a.so", "plug-in a");
  write_file(dir / "b.so", "plug-in b");
  const std::string file = dir / "sweep.json";
  // The plug-in paths are relative and resolve against the sweep file's folder, where both files
  // were just written. The second track names its density first, so that the check on run 12 can
  // tell the normalised form from the text as given.
  write_file(
      file, sweep_file("[\"a.so\", {\"name\": \"bee\", \"path\": \"b.so\"}]",
                       "[\"num_items=10,density=25\", \"density=50,num_items=20\"]",
                       std::string("{\"base\": \"") + kZeroSeed + "\", \"count\": 3, \"first\": 5}",
                       "[10, 20]", "[null, {\"y\": 2, \"x\": 1}]"));
  const ChildEnd summary = sweep({"plan", file});
  ASSERT_EQ(summary.exit_code(), 0) << summary.err;
  const json::Value counts = parse(summary.out);
  // 2 plug-ins x 2 tracks x 3 seeds x 2 hyperparameter sets x 2 budgets = 48.
  EXPECT_EQ(number(counts, "runs"), 48u);
  EXPECT_EQ(number(counts, "distinct_keys"), 48u);

  const ChildEnd listed = sweep({"plan", file, "--list"});
  ASSERT_EQ(listed.exit_code(), 0) << listed.err;
  std::vector<json::Value> runs;
  for (const std::string& line : lines_of(listed.out)) runs.push_back(parse(line));
  ASSERT_EQ(runs.size(), 48u);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(number(runs[i], "index"), i);
    keys.insert(text(runs[i], "key"));
  }
  EXPECT_EQ(keys.size(), 48u);
  // Nesting: plug-ins, tracks, seeds, hyperparameter sets, budgets (innermost).
  EXPECT_EQ(text(runs[0], "plugin"), "a");
  // With the budget innermost, one step in the budget moves the index by 1, in the hyperparameter
  // set by 2, in the seed by 4, in the track by 12 and in the plug-in by 24. Run 47 is 24 + 12 +
  // 2*4 + 2 + 1, the last choice on every axis.
  EXPECT_EQ(text(runs[0], "track"), "num_items=10,density=25");
  EXPECT_EQ(text(runs[0], "hyperparameters"), "null");
  EXPECT_EQ(number(runs[0], "fuel_budget"), 10u);
  EXPECT_EQ(number(runs[1], "fuel_budget"), 20u);
  EXPECT_EQ(text(runs[2], "hyperparameters"), "{\"x\":1,\"y\":2}");  // compact, keys in order
  // Runs 4 and 5 differ only in budget and share the second seed, while run 0 has the first.
  EXPECT_EQ(text(runs[4], "seed"), text(runs[5], "seed"));
  EXPECT_NE(text(runs[0], "seed"), text(runs[4], "seed"));
  EXPECT_EQ(text(runs[12], "track"), "num_items=20,density=50");  // the written form
  EXPECT_EQ(text(runs[47], "plugin"), "bee");
  // Pinned values: the same run has this key, and seed 5 of the zero base
  // this value, in every build on every machine.
  EXPECT_EQ(text(runs[0], "seed"),
            "b07d6093fb05c27e6a0c64d32ba81076bdaf7b606ce050ff46129155007e6a4d");
  EXPECT_EQ(text(runs[0], "key"), "282d77dc324f9d5bbf52abde52a32699");

  // Another sweep file naming some of the same runs (seed written out, other
  // order and file name) gives them the same keys.
  fs::copy_file(dir / "b.so", dir / "copy-of-b.so");
  const std::string other = dir / "other.json";
  // Repeats runs 47 and 46 by other means: the derived seed is listed literally, the plug-in is a
  // copy under another name, and the object's keys are in the other order. With the budgets
  // reversed to [20, 10], the first line matches run 47 and the second run 46.
  write_file(other, sweep_file("[\"copy-of-b.so\"]", "[\"num_items=20,density=50\"]",
                               "[\"" + text(runs[47], "seed") + "\"]", "[20, 10]",
                               "[{\"x\": 1, \"y\": 2}]"));
  const ChildEnd other_listed = sweep({"plan", other, "--list"});
  ASSERT_EQ(other_listed.exit_code(), 0) << other_listed.err;
  const std::vector<std::string> other_lines = lines_of(other_listed.out);
  ASSERT_EQ(other_lines.size(), 2u);
  EXPECT_EQ(text(parse(other_lines[0]), "key"), text(runs[47], "key"));
  EXPECT_EQ(text(parse(other_lines[1]), "key"), text(runs[46], "key"));

  // Other plug-in bytes make other runs; the other plug-in's keys stay.
  write_file(dir / "a.so", "plug-in a, rebuilt");
  // The file still has the same name and path, so a changed key for run 0 can only come from the
  // bytes of a.so. Run 47 uses b.so and must keep its key.
  const std::vector<std::string> rebuilt = lines_of(sweep({"plan", file, "--list"}).out);
  ASSERT_EQ(rebuilt.size(), 48u);
  EXPECT_NE(text(parse(rebuilt[0]), "key"), text(runs[0], "key"));
  EXPECT_EQ(text(parse(rebuilt[47]), "key"), text(runs[47], "key"));

  // A shard keeps the runs whose index is I modulo K.
  const std::vector<std::string> shard =
      lines_of(sweep({"plan", file, "--list", "--shard", "3/5"}).out);
  // The indices are 3, 8, ... 43, which makes 9; the next would be 48, one past the last run.
  ASSERT_EQ(shard.size(), 9u);
  for (std::size_t i = 0; i < shard.size(); ++i)
    EXPECT_EQ(number(parse(shard[i]), "index"), 3 + 5 * i);
}

// Each case spoils one part of an otherwise valid document and expects exit code 2, a message on
// standard error that says what is wrong, and nothing on standard output, so a script reading the
// plan never gets a partial one.
TEST(SweepPlan, NamesWhatIsWrongWithASweepFile) {
  TempDir dir;
  write_file(dir / "p.so", "plug-in");
  const std::string seeds = std::string("{\"base\": \"") + kZeroSeed + "\", \"count\": 2}";
  const std::string good_tracks = "[\"num_items=10,density=25\"]";
  struct Case {
    std::string document;
    std::string message;
  };
  // The unknown-key case inserts its member at offset 1, just behind the opening brace, because
  // sweep_file has no parameter for additional keys.
  const Case cases[] = {
      {"[1]", "not a JSON object"},
      {sweep_file("[\"p.so\"]", good_tracks, seeds, "[10]", "[null]").insert(1, "\"budget\": 3, "),
       "unknown key 'budget'"},
      {sweep_file("[\"missing.so\"]", good_tracks, seeds, "[10]", "[null]"),
       "plug-in 'missing.so' not found"},
      {sweep_file("[\"p.so\"]", "[\"num_items=10\"]", seeds, "[10]", "[null]"),
       "'tracks': invalid track"},
      {sweep_file("[\"p.so\"]", "[\"num_items=10,density=101\"]", seeds, "[10]", "[null]"),
       "density 101 is above 100"},
      {sweep_file("[\"p.so\"]", good_tracks, "[\"00\"]", "[10]", "[null]"),
       "expected 64 hexadecimal digits"},
      {sweep_file("[\"p.so\"]", good_tracks, "{\"base\": \"00\", \"count\": 2}", "[10]", "[null]"),
       "'seeds.base'"},
      {sweep_file("[\"p.so\"]", good_tracks, std::string("{\"base\": \"") + kZeroSeed + "\"}",
                  "[10]", "[null]"),
       "'seeds' needs a 'count'"},
      {sweep_file("[\"p.so\"]", good_tracks, seeds, "[0]", "[null]"),
       "each of 'fuel' must be an integer"},
      {sweep_file("[\"p.so\"]", good_tracks, seeds, "[]", "[null]"),
       "'fuel' must be a non-empty array"},
      {sweep_file("[\"p.so\"]", good_tracks, seeds, "[10]", "[\"text\"]"),
       "each of 'hyperparameters' must be null (absent) or an object"},
      {sweep_file("[\"p.so\"]", good_tracks, seeds, "[10]", "[null]", "0"),
       "'timeout' must be a number"},
  };
  for (const Case& c : cases) {
    write_file(dir / "sweep.json", c.document);
    const ChildEnd finished = sweep({"plan", dir / "sweep.json"});
    EXPECT_EQ(finished.exit_code(), 2) << c.document;
    EXPECT_NE(finished.err.find(c.message), std::string::npos) << c.document << "\n"
                                                               << finished.err;
    EXPECT_EQ(finished.out, "");
  }
}

// ---- run -------------------------------------------------------------------

TEST(SweepRun, ACrashALoopAndAnExhaustionEachBecomeARecord) {
  TempDir dir;
  const std::string file = dir / "sweep.json";
  // One plug-in, track, seed and budget with four hyperparameter sets gives four runs, one per
  // behaviour. The null set takes the greedy pass, which calls step 30 x 2000 = 60,000 times and
  // is expected to finish within the budget of 1,000,000.
  write_file(file, sweep_file("[" + quoted(kBehaviour) + "]", "[\"num_items=30,density=25\"]",
                              "[\"" + std::string(kZeroSeed) + "\"]", "[1000000]",
                              "[{\"behaviour\": \"crash\"}, {\"behaviour\": \"loop\"}, "
                              "{\"behaviour\": \"spin\"}, null]",
                              // The limit must leave the crash and the exhaustion time to
                              // finish first: a sanitizer build's child runs slower and
                              // writes its report before it dies.
                              vumo_testing::kSanitized ? "10" : "2"));
  const ChildEnd finished = sweep({"run", file, "--out", dir / "out", "--jobs", "4"});
  // A plug-in that crashes or runs out of time is a result to record, so the sweep itself still
  // exits with 0 and counts no runner errors.
  ASSERT_EQ(finished.exit_code(), 0) << finished.err;
  const json::Value summary = parse(finished.out);
  EXPECT_EQ(number(summary, "ran"), 4u);
  EXPECT_EQ(number(summary, "runner_errors"), 0u);
  // Standard error is not a terminal here: plain progress lines, the last one
  // with every outcome but ok.
  EXPECT_NE(finished.err.find("vumo-sweep: 4/4 runs, "), std::string::npos) << finished.err;
  EXPECT_NE(finished.err.find("0s left, 1 crashed, 1 fuel_exhausted, 1 timeout\n"),
            std::string::npos)
      << finished.err;
  std::map<std::string, std::string> outcome_of;  // hyperparameters -> outcome
  // Holds pointers into `records`, so that vector must stay alive and must not grow while they are
  // in use.
  std::map<std::string, const json::Value*> record_of;
  const std::vector<json::Value> records = records_in(dir / "out/results.jsonl");
  ASSERT_EQ(records.size(), 4u);
  for (const json::Value& record : records) {
    outcome_of[text(record, "hyperparameters")] = text(record, "outcome");
    record_of[text(record, "hyperparameters")] = &record;
  }
  EXPECT_EQ(outcome_of["{\"behaviour\":\"crash\"}"], "crashed");
  EXPECT_EQ(outcome_of["{\"behaviour\":\"loop\"}"], "timeout");
  EXPECT_EQ(outcome_of["{\"behaviour\":\"spin\"}"], "fuel_exhausted");
  EXPECT_EQ(outcome_of["null"], "ok");
  const json::Value& exhausted = *record_of["{\"behaviour\":\"spin\"}"];
  // The recorded fuel lies above the budget of 1,000,000: the amount is reported as reached, not
  // clipped to the limit.
  EXPECT_GT(number(exhausted, "fuel_used"), 1000000u);
  EXPECT_NE(text(exhausted, "runtime_signature"), "null");
  const json::Value& ok = *record_of["null"];
  EXPECT_NE(text(ok, "solution"), "null");
  EXPECT_GT(number(ok, "total_value"), 0u);
  // The sweep file gives this plug-in as a plain path, so its name falls back to the file name's
  // stem.
  EXPECT_EQ(text(ok, "plugin"), "vumo_sweep_behaviour_plugin");
  EXPECT_EQ(text(ok, "seed"), kZeroSeed);
  EXPECT_EQ(text(ok, "track"), "num_items=30,density=25");
}

// A plug-in the box stops (it opens a file) is a run like any other: its
// record says "killed", and the report counts it among the known outcomes.
TEST(SweepRun, ARunTheBoxKillsIsARecordOfItsOwn) {
  TempDir dir;
  const std::string file = dir / "sweep.json";
  write_file(file, sweep_file("[" + quoted(kBox) + "]", "[\"num_items=10,density=25\"]",
                              "[\"" + std::string(kZeroSeed) + "\"]", "[1000]",
                              "[{\"box\": \"open_file\"}]"));
  const ChildEnd finished = sweep({"run", file, "--out", dir / "out", "--jobs", "1"});
  ASSERT_EQ(finished.exit_code(), 0) << finished.err;
  EXPECT_EQ(number(parse(finished.out), "runner_errors"), 0u) << finished.out;
  const std::vector<json::Value> records = records_in(dir / "out/results.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(text(records[0], "outcome"), "killed");

  const ChildEnd report = sweep({"report", dir / "out", "--html", dir / "report.html"});
  ASSERT_EQ(report.exit_code(), 0) << report.err;
  const std::string page = read_file(dir / "report.html");
  // Matches the page's embedded JSON byte for byte, including order and the lack of spaces, so
  // adding, renaming or reordering an outcome means changing this list too.
  const std::size_t names = page.find(
      "\"outcome_names\":[\"ok\",\"error\",\"fuel_exhausted\",\"counter_write_stopped\","
      "\"host_call_stopped\",\"crashed\",\"timeout\",\"killed\",\"allocator_stopped\"]");
  EXPECT_NE(names, std::string::npos) << "the report lists the host's outcomes in order";
}

// Runs of the spinning behaviour, each ending when its budget (here about
// 30 ms of work) is spent; budgets differ so that every run is its own.
std::string spinning_sweep(int runs) {
  std::string budgets = "[";
  // Three runs give "[30000000, 30000001, 30000002]". The budget is part of a run's key, so equal
  // budgets would yield equal keys and the counts in the resume test would no longer add up.
  for (int i = 0; i < runs; ++i) budgets += (i ? ", " : "") + std::to_string(30'000'000 + i);
  return sweep_file("[" + quoted(kBehaviour) + "]", "[\"num_items=10,density=25\"]",
                    "[\"" + std::string(kZeroSeed) + "\"]", budgets + "]",
                    "[{\"behaviour\": \"spin\"}]");
}

TEST(SweepRun, ResumesAfterAKillLosingNothingRecordedAndRepeatingNothing) {
  TempDir dir;
  constexpr int kRuns = 24;
  const std::string file = dir / "sweep.json";
  write_file(file, spinning_sweep(kRuns));
  const std::string out = dir / "out";
  const std::string results = out + "/results.jsonl";

  // Forks by hand because the test needs the process id while the sweep is still running, whereas
  // sweep() returns only once its child has ended.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(VUMO_SWEEP_PATH, VUMO_SWEEP_PATH, "run", file.c_str(), "--out", out.c_str(), "--jobs",
          "2", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // stdio buffers that the child inherited from the test process.
    _exit(127);
  }
  // Kill it mid-run, once a few records are in.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // At about 30 ms a run and two jobs, 24 runs take some 360 ms, so polling every 5 ms for the
  // third record leaves most of the sweep still to do. The deadline keeps a sweep that records
  // nothing from hanging the test.
  while (lines_of(read_file(results)).size() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // If the sweep had finished first, its unreaped process would report a normal exit despite the
  // signal, and there would be nothing left to resume.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the sweep ended before it was killed";

  const std::string before = read_file(results);
  ASSERT_FALSE(before.empty());
  // A closing newline shows that the last record was written out whole when the kill came.
  ASSERT_EQ(before.back(), '\n');
  const std::vector<json::Value> recorded = records_in(results);  // every line a whole record
  ASSERT_LT(recorded.size(), static_cast<std::size_t>(kRuns));
  // A record torn by a machine that stopped mid-write is not a record.
  write_file(results, before + "{\"key\": \"torn");

  const ChildEnd resumed = sweep({"run", file, "--out", out, "--jobs", "2"});
  ASSERT_EQ(resumed.exit_code(), 0) << resumed.err;
  const json::Value summary = parse(resumed.out);
  // Only whole records count as done. The torn line added above must not be among them, or the run
  // it belongs to would never be repeated.
  EXPECT_EQ(number(summary, "already_recorded"), recorded.size());
  EXPECT_EQ(number(summary, "ran"), kRuns - recorded.size());
  const std::string after = read_file(results);
  EXPECT_EQ(after.substr(0, before.size()), before);  // what was recorded stays as it was
  EXPECT_EQ(comparable(results).size(), static_cast<std::size_t>(kRuns));  // each key once
  // Together with the 24 distinct keys above, 24 lines mean that no run was repeated and that the
  // torn tail is gone rather than left between records.
  EXPECT_EQ(lines_of(after).size(), static_cast<std::size_t>(kRuns));

  // Nothing left: running again runs nothing.
  const ChildEnd again = sweep({"run", file, "--out", out});
  ASSERT_EQ(again.exit_code(), 0) << again.err;
  EXPECT_EQ(number(parse(again.out), "ran"), 0u);
  EXPECT_EQ(read_file(results), after);
}

// ---- shards and merge ------------------------------------------------------

std::string mixed_sweep() {
  // 2 plug-ins x 2 tracks x 2 seeds x 2 hyperparameter sets x 2 budgets = 32 runs. In three shards
  // that is indices 0, 3, ... 30 (11 runs), 1, 4, ... 31 (11) and 2, 5, ... 29 (10).
  return sweep_file("[" + quoted(kBehaviour) + ", " + quoted(kQuadQuick) + "]",
                    "[\"num_items=20,density=25\", \"num_items=40,density=50\"]",
                    std::string("{\"base\": \"") + kZeroSeed + "\", \"count\": 2}",
                    "[300000, 3000000]", "[null, {\"behaviour\": \"spin\"}]");
}

TEST(SweepMerge, ShardsMergedEqualOneRunAndMergingAgainChangesNothing) {
  TempDir dir;
  const std::string file = dir / "sweep.json";
  write_file(file, mixed_sweep());
  const ChildEnd single = sweep({"run", file, "--out", dir / "single"});
  ASSERT_EQ(single.exit_code(), 0) << single.err;
  for (int i = 0; i < 3; ++i) {
    const std::string shard = std::to_string(i);
    const ChildEnd part =
        sweep({"run", file, "--shard", shard + "/3", "--out", dir / ("sharded/shard-" + shard)});
    ASSERT_EQ(part.exit_code(), 0) << part.err;
  }
  const ChildEnd merged = sweep({"merge", dir / "sharded"});
  ASSERT_EQ(merged.exit_code(), 0) << merged.err;
  EXPECT_EQ(number(parse(merged.out), "records"), 32u);
  const auto expected = comparable(dir / "single/results.jsonl");
  EXPECT_EQ(expected.size(), 32u);
  // Compares by key and without durations, since the single sweep and the shards executed each run
  // separately and may have recorded them in another order.
  EXPECT_EQ(comparable(dir / "sharded/results.jsonl"), expected);

  const std::string merged_bytes = read_file(dir / "sharded/results.jsonl");
  ASSERT_EQ(sweep({"merge", dir / "sharded"}).exit_code(), 0);
  EXPECT_EQ(read_file(dir / "sharded/results.jsonl"), merged_bytes);

  // A record in two shards is kept once.
  const std::string shard0 = dir / "sharded/shard-0/results.jsonl";
  const std::string shard1 = dir / "sharded/shard-1/results.jsonl";
  // Copies shard 0's first record to the end of shard 1, as if both had executed that run.
  write_file(shard1, read_file(shard1) + lines_of(read_file(shard0))[0] + "\n");
  // Removing the merged file makes the next merge build it from the shards alone, so the byte
  // comparison below can't pass on a leftover.
  fs::remove(dir / "sharded/results.jsonl");
  const ChildEnd with_duplicate = sweep({"merge", dir / "sharded"});
  ASSERT_EQ(with_duplicate.exit_code(), 0) << with_duplicate.err;
  EXPECT_EQ(number(parse(with_duplicate.out), "duplicates_dropped"), 1u);
  EXPECT_EQ(read_file(dir / "sharded/results.jsonl"), merged_bytes);

  // A shard that lost a record, and one that is missing, are reported.
  const std::string shard2 = dir / "sharded/shard-2/results.jsonl";
  std::vector<std::string> lines = lines_of(read_file(shard2));
  // Drops one whole record and ends every remaining line with a newline, so the shard still reads
  // as well formed and only its count gives it away: 9 recorded of the 10 planned for shard 2.
  lines.pop_back();
  std::string shorter;
  for (const std::string& line : lines) shorter += line + "\n";
  write_file(shard2, shorter);
  fs::remove_all(dir / "sharded/shard-1");
  fs::remove(dir / "sharded/results.jsonl");
  const ChildEnd incomplete = sweep({"merge", dir / "sharded"});
  EXPECT_EQ(incomplete.exit_code(), 1);
  const json::Value report = parse(incomplete.out);
  EXPECT_EQ(text(report, "missing_shards"), "[1]");
  // The expected text follows json::write's compact form with the keys in order, and it ends with
  // the shard's folder as a path.
  EXPECT_NE(
      text(report, "incomplete_shards")
          .find("{\"planned\":10,\"recorded\":9,\"shard\":\"" + (dir / "sharded/shard-2") + "\"}"),
      std::string::npos)
      << incomplete.out;
  EXPECT_NE(incomplete.err.find("shard-2 is incomplete: 9 of 10 runs recorded"), std::string::npos);
}

// ---- verify ----------------------------------------------------------------

TEST(SweepVerify, ReproducesARunAndCatchesEachTamperedField) {
  TempDir dir;
  const std::string file = dir / "sweep.json";
  // Two plug-ins and two budgets over one track and one seed give the four runs that verify must
  // compare.
  write_file(file,
             sweep_file("[" + quoted(kBehaviour) + ", " + quoted(kQuadQuick) + "]",
                        "[\"num_items=30,density=25\"]", "[\"" + std::string(kZeroSeed) + "\"]",
                        "[200000, 20000000]", "[null]"));
  ASSERT_EQ(sweep({"run", file, "--out", dir / "out"}).exit_code(), 0);
  const std::string results = dir / "out/results.jsonl";
  const ChildEnd clean = sweep({"verify", dir / "out"});
  ASSERT_EQ(clean.exit_code(), 0) << clean.err;
  EXPECT_EQ(number(parse(clean.out), "compared"), 4u);

  // The behaviour plug-in with the larger budget succeeds with a solution.
  std::string original = read_file(results);
  std::vector<std::string> lines = lines_of(original);
  // Starts one past the end to mean that none was found; the loop then keeps the last record that
  // is ok and has a solution.
  std::size_t target = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json::Value record = parse(lines[i]);
    if (text(record, "outcome") == "ok" && text(record, "solution") != "null") target = i;
  }
  ASSERT_LT(target, lines.size());
  const json::Value record = parse(lines[target]);
  struct Tamper {
    std::string field;
    std::string from;
    std::string to;
  };
  // `from` must be the exact bytes in the compact record line, and `field` is the name verify has
  // to report. The last entry edits the budget but leaves the stored key alone, so the key no
  // longer fits the run described and is what gets reported, not the budget.
  const Tamper tampers[] = {
      {"fuel_used", "\"fuel_used\":" + text(record, "fuel_used"),
       "\"fuel_used\":" + std::to_string(number(record, "fuel_used") + 1)},
      {"runtime_signature", "\"runtime_signature\":" + text(record, "runtime_signature"),
       "\"runtime_signature\":12345"},
      {"solution", "\"solution\":\"" + text(record, "solution") + "\"",
       "\"solution\":\"eJwDAAAAAAE=\""},
      {"key", "\"fuel_budget\":20000000", "\"fuel_budget\":20000001"},
  };
  for (const Tamper& tamper : tampers) {
    // Starts from the original line each time, so exactly one field differs per pass and the
    // message can be tied to it.
    std::string changed = lines[target];
    const std::size_t at = changed.find(tamper.from);
    ASSERT_NE(at, std::string::npos) << tamper.from << " in " << changed;
    changed.replace(at, tamper.from.size(), tamper.to);
    std::string file_text;
    for (std::size_t i = 0; i < lines.size(); ++i)
      file_text += (i == target ? changed : lines[i]) + "\n";
    write_file(results, file_text);
    const ChildEnd verified = sweep({"verify", dir / "out"});
    EXPECT_EQ(verified.exit_code(), 1) << tamper.field;
    EXPECT_NE(verified.err.find(": " + tamper.field + " recorded"), std::string::npos)
        << tamper.field << "\n"
        << verified.err;
  }
  // Puts the untouched bytes back first, as the last tampered file would otherwise make the
  // sampled check fail.
  write_file(results, original);
  EXPECT_EQ(sweep({"verify", dir / "out", "--sample", "2"}).exit_code(), 0);
}

}  // namespace

namespace {

// ---- report ----------------------------------------------------------------

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  // Takes the first `open` and the first `close` after it, and gives an empty string if either
  // isn't found. For "a[x]b" with "[" and "]", start is 1 and end is 3, so the result is the 3 - 1
  // - 1 = 1 character from offset 2, "x".
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? std::string()
                                  : text.substr(start + open.size(), end - start - open.size());
}

TEST(SweepReport, InlinesTheChartLibraryAndCarriesRecordStringsOnlyAsEscapedData) {
  TempDir dir;
  const std::string hostile = "q</script><script>alert(1)</script><b>&amp;</b>\\u2028";
  const std::string file = dir / "sweep.json";
  write_file(file,
             sweep_file("[{\"name\": \"" + hostile + "\", \"path\": " + quoted(kBehaviour) + "}]",
                        "[\"num_items=60,density=25\", \"num_items=30,density=25\"]",
                        std::string("{\"base\": \"") + kZeroSeed + "\", \"count\": 2}",
                        "[100000, 1000000]", "[null]"));
  // The folder's name also holds markup characters, because it appears in the page's title and
  // must be escaped there.
  ASSERT_EQ(sweep({"run", file, "--out", dir / "out<&>"}).exit_code(), 0);
  const ChildEnd report = sweep({"report", dir / "out<&>", "--html", dir / "report.html"});
  ASSERT_EQ(report.exit_code(), 0) << report.err;
  EXPECT_EQ(number(parse(report.out), "records"), 8u);
  const std::string page = read_file(dir / "report.html");
  EXPECT_NE(page.find("Chart.js v"), std::string::npos);  // the library itself, inlined
  EXPECT_EQ(page.find("<script src"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert(1)"), std::string::npos);
  EXPECT_EQ(page.find("<b>&amp;</b>"), std::string::npos);
  EXPECT_NE(page.find("<title>vumo sweep: " + (dir / "out&lt;&amp;&gt;") + "</title>"),
            std::string::npos);

  // The data ends at the first closing script tag, just as a browser would read it, so an
  // unescaped one inside a name would cut the JSON short and make the parse fail.
  const std::string data_text =
      between(page, "<script type=\"application/json\" id=\"sweep-data\">", "</script>");
  EXPECT_EQ(data_text.find_first_of("<>&"), std::string::npos);
  const json::Value data = parse(data_text);
  EXPECT_EQ(number(data, "records"), 8u);
  const json::Array& tracks = data.as_object().find("quality")->as_array();
  ASSERT_EQ(tracks.size(), 2u);
  // The sweep file lists the 60-item track first, so finding 30 here shows that the report does
  // its own sorting.
  EXPECT_EQ(text(tracks[0], "track"), "num_items=30,density=25");  // by size
  const json::Value& series = tracks[0].as_object().find("series")->as_array()[0];
  // The name reads back as written: escaped only in the page's text.
  EXPECT_EQ(text(series, "name"), "q</script><script>alert(1)</script><b>&amp;</b>\u2028");
  const json::Array& points = series.as_object().find("points")->as_array();
  // One point for each budget, with both seeds gathered into it; the 8 records are 2 tracks x 2
  // budgets x 2 seeds.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(number(points[0], "fuel"), 100000u);
  EXPECT_EQ(number(points[0], "seeds"), 2u);
  EXPECT_EQ(data.as_object().find("rows")->as_array().size(), 8u);

  // Nothing created that folder, and the report answers with exit code 2, the same as plan gives
  // for a bad sweep file.
  EXPECT_EQ(sweep({"report", dir / "empty", "--html", dir / "x.html"}).exit_code(), 2);
}

}  // namespace
