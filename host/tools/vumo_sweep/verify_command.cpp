// verify: recorded runs run again, compared field by field with the record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "commands.h"
#include "json_object.h"
#include "results_file.h"
#include "worker_pool.h"

namespace vumo_sweep {
namespace {

namespace json = vumo::json;

// What a run determines: fuel, signature, memory and the solution follow
// from the plug-in, the instance, the budget and the hyperparameters alone.
const char* const kDeterminedFields[] = {
    "outcome",           "message",           "fuel_used",          "fuel_remaining",
    "runtime_signature", "curr_memory_usage", "total_memory_usage", "max_memory_usage",
    "solutions_saved",   "invalid_solutions", "total_value",        "solution"};

// A null pointer means that the record has no such member; it is reported as the word absent
// instead of being dereferenced.
std::string text_of(const json::Value* value) { return value ? json_text(*value) : "absent"; }

// The planned run a record describes.
PlannedRun planned_from(const json::Value& record, uint64_t line) {
  const json::Object& object = record.as_object();
  PlannedRun run;
  run.key = string_member(record, "key");
  run.plugin_name = string_member(record, "plugin");
  run.plugin_path = string_member(record, "plugin_path");
  run.plugin_hash = string_member(record, "plugin_hash");
  run.seed_hex = string_member(record, "seed");
  run.track = string_member(record, "track");
  const json::Value* index = object.find("index");
  const json::Value* fuel = object.find("fuel_budget");
  const json::Value* timeout = object.find("timeout");
  const json::Value* hyperparameters = object.find("hyperparameters");
  // Everything needed to repeat the run has to be there, since the optionals are dereferenced
  // below without another test. Hyperparameters may be null but not left out.
  if (run.key.empty() || run.plugin_path.empty() || run.seed_hex.empty() || run.track.empty() ||
      index == nullptr || !index->get_integer<uint64_t>() || fuel == nullptr ||
      !fuel->get_integer<int64_t>() || timeout == nullptr || !timeout->get_double() ||
      hyperparameters == nullptr || !(hyperparameters->is_null() || hyperparameters->is_string())) {
    throw UsageError("record on line " + std::to_string(line) + " lacks the fields of its run");
  }
  run.index = *index->get_integer<uint64_t>();
  run.fuel_budget = *fuel->get_integer<int64_t>();
  run.timeout_seconds = *timeout->get_double();
  if (hyperparameters->is_string()) run.hyperparameters = std::string(hyperparameters->as_string());
  return run;
}

}  // namespace

// Picks the sample, checks each chosen run's key and plug-in hash, then runs all of them again and
// compares fields. Every step reports into one list, and an empty list gives exit status 0.
int verify_command(const CommandLine& line) {
  const std::string results = results_path(line.input);
  std::vector<json::Value> records;
  std::vector<uint64_t> lines;
  for_each_record(results, [&](json::Value& record, uint64_t number) {
    records.push_back(std::move(record));
    lines.push_back(number);
  });
  if (records.empty()) throw UsageError("no records in " + results);

  // K records spread evenly over the file, or all.
  const uint64_t total = records.size();
  // Capping at the total keeps the chosen indices distinct. A sample of 0 chooses nothing, and the
  // division below is then never reached.
  const uint64_t sample = std::min<uint64_t>(line.sample.value_or(total), total);
  std::vector<std::size_t> chosen;
  // With 10 records and a sample of 4 the indices are 0, 2, 5 and 7: 10/4, 20/4 and 30/4 rounded
  // down.
  for (uint64_t i = 0; i < sample; ++i)
    chosen.push_back(static_cast<std::size_t>(i * total / sample));

  std::vector<PlannedRun> runs;
  // Grows in step with runs: entry j is the index in records and lines that run j came from,
  // because skipped timeouts shift the positions.
  std::vector<std::size_t> record_of_run;
  std::map<std::string, std::string> current_hash;  // plug-in path -> hash of the file now
  json::Array mismatches;
  // The run must be an element of runs itself, not a copy, because its position is taken by
  // pointer subtraction. Called from the run_all callback it is under that function's lock, so the
  // list needs none of its own.
  const auto mismatch = [&](const PlannedRun& run, const std::string& field,
                            const std::string& recorded, const std::string& reproduced) {
    std::fprintf(stderr, "vumo-sweep verify: run %s (line %llu): %s recorded %s, reproduced %s\n",
                 run.key.c_str(),
                 static_cast<unsigned long long>(lines[record_of_run[&run - runs.data()]]),
                 field.c_str(), recorded.c_str(), reproduced.c_str());
    mismatches.push_back(ObjectBuilder()
                             .add("key", json::Value(run.key))
                             .add("field", json::Value(field))
                             .add("recorded", json::Value(recorded))
                             .add("reproduced", json::Value(reproduced))
                             .build());
  };
  uint64_t skipped_timeouts = 0;
  for (const std::size_t i : chosen) {
    // Skipped before planned_from, so a timed-out record is not tested for its fields either.
    if (string_member(records[i], "outcome") == "timeout") {
      ++skipped_timeouts;
      continue;
    }
    runs.push_back(planned_from(records[i], lines[i]));
    record_of_run.push_back(i);
  }
  // A record whose key does not follow from its own fields was edited.
  for (const PlannedRun& run : runs) {
    // The key is computed from these five values only; the index, the timeout and the plug-in path
    // can differ without changing it.
    const std::string key =
        run_key(run.plugin_hash, run.seed_hex, run.track, run.fuel_budget, run.hyperparameters);
    if (key != run.key) mismatch(run, "key", run.key, key);
    // The empty string only claims the place, so each path is hashed once however many runs use
    // it.
    auto [it, inserted] = current_hash.emplace(run.plugin_path, std::string());
    if (inserted) it->second = hash_file(run.plugin_path);
    if (it->second != run.plugin_hash) {
      mismatch(run, "plugin_hash", run.plugin_hash, it->second + " (the plug-in file changed)");
    }
  }

  const int log_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const RunnerSettings settings = runner_settings(line, log_fd);
  // Pointers into runs, which must not grow from here on; run_all hands the same objects back to
  // the callback, as mismatch needs.
  std::vector<const PlannedRun*> todo;
  for (const PlannedRun& run : runs) todo.push_back(&run);
  uint64_t compared = 0;
  uint64_t runner_errors = 0;
  run_all(
      todo, settings, line.jobs.value_or(usable_cores()),
      [&](const PlannedRun& run, RunResult& result) {
        if (!result.record) {
          ++runner_errors;
          mismatch(run, "runner", "a report", result.runner_error);
          return;
        }
        ++compared;
        const json::Object& recorded = records[record_of_run[&run - runs.data()]].as_object();
        const json::Object& reproduced = result.record->as_object();
        for (const char* field : kDeterminedFields) {
          const json::Value* a = recorded.find(field);
          const json::Value* b = reproduced.find(field);
          // A member missing on either side, or on both, counts as a disagreement.
          if (a == nullptr || b == nullptr || !(*a == *b))
            mismatch(run, field, text_of(a), text_of(b));
        }
      },
      3600, [] {});
  ::close(log_fd);

  // Must be read before the list is moved into the summary.
  const bool agree = mismatches.empty();
  // Each sampled record is counted once: 10 sampled with 2 timeouts and 1 runner error leave 7
  // compared.
  json::Value summary = ObjectBuilder()
                            .add("records", json::Value(total))
                            .add("sampled", json::Value(sample))
                            .add("compared", json::Value(compared))
                            .add("skipped_timeouts", json::Value(skipped_timeouts))
                            .add("runner_errors", json::Value(runner_errors))
                            .add("mismatches", json::Value(std::move(mismatches)))
                            .add("reproduced", json::Value(agree))
                            .build();
  std::printf("%s\n", json_text(summary).c_str());
  return agree ? 0 : 1;
}

}  // namespace vumo_sweep
