/*
 * Expands a sweep into the runs of one shard and gives each run a key that depends only on its
 * content. expand_plan lets count_runs check the size, then hashes each plug-in file and walks the
 * nested lists, numbering every combination before it drops those of other shards. Each kept run
 * gets its key from run_key, which joins the fields into one text and hands it to hash_hex.
 * Results are matched by key, so a change to the hash keys, the text layout or the digit order
 * makes every recorded run look new.
 */
#include "plan.h"

#include <cstdio>
#include <limits>
#include <string_view>

#include "algorithms/highway_hash.h"
#include "argument_reader.h"
#include "input_file.h"

namespace vumo_sweep {
namespace {

namespace knapsack = vumo_challenges::knapsack;

// Two fixed keys (hex digits of e and of sqrt(2)), so the 128 bits are two
// independent 64-bit hashes.
constexpr vumo_algorithms::HighwayHashKey kKeyLow = {0xb7e151628aed2a6aULL, 0xbf7158809cf4f3c7ULL,
                                                     0x62e7160f38b4da56ULL, 0xa784d9045190cfefULL};
constexpr vumo_algorithms::HighwayHashKey kKeyHigh = {0x6a09e667f3bcc908ULL, 0xb2fb1366ea957d3eULL,
                                                      0x3adec17512775099ULL, 0xda2f590b0667322aULL};

// Pads with leading zeros, so 255 becomes 00000000000000ff and two values joined give exactly 32
// digits. The 17th byte holds the terminator of snprintf and is not appended.
void append_hex64(std::string& out, uint64_t value) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  out.append(digits, 16);
}

std::string as_std(std::string_view text) { return std::string(text); }

}  // namespace

std::string hash_hex(std::span<const uint8_t> bytes) {
  std::string hex;
  append_hex64(hex, vumo_algorithms::highway_hash64(kKeyHigh, bytes));
  append_hex64(hex, vumo_algorithms::highway_hash64(kKeyLow, bytes));
  return hex;
}

std::string hash_file(const std::string& path) {
  const std::string bytes = vumo_tools::read_named_file("plug-in", path);
  return hash_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string run_key(const std::string& plugin_hash, const std::string& seed_hex,
                    const std::string& track, int64_t fuel_budget,
                    const std::optional<std::string>& hyperparameters) {
  // One field a line; the hyperparameter text (compact JSON, no line feeds)
  // comes last, after a marker that says whether it is present.
  std::string text = "vumo-sweep run\n";
  text += plugin_hash + "\n" + seed_hex + "\n" + track + "\n" + std::to_string(fuel_budget) + "\n";
  // Absent and empty hyperparameters give different texts here, so they count as different runs.
  text +=
      hyperparameters ? "hyperparameters " + *hyperparameters : std::string("no hyperparameters");
  return hash_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

uint64_t count_runs(const SweepFile& sweep) {
  const uint64_t factors[] = {sweep.plugins.size(), sweep.tracks.size(), sweep.seeds.size(),
                              sweep.hyperparameter_sets.size(), sweep.fuel_budgets.size()};
  uint64_t total = 1;
  for (const uint64_t factor : factors) {
    // Tested before multiplying, because unsigned overflow wraps silently: with a total of 2^63
    // and a factor of 2 the limit is 2^63 - 1, so this throws. A zero factor skips the division
    // and makes the total 0.
    if (factor != 0 && total > std::numeric_limits<uint64_t>::max() / factor) {
      throw vumo_tools::UsageError("the sweep file asks for more than 2^64 runs");
    }
    total *= factor;
  }
  return total;
}

std::vector<PlannedRun> expand_plan(const SweepFile& sweep, const Shard& shard) {
  const uint64_t total = count_runs(sweep);
  std::vector<PlannedRun> runs;
  // Room for the largest shard: 10 runs in 4 shards reserve 10 / 4 + 1 = 3, and shard 1 holds runs
  // 1, 5 and 9. The shard count must be at least 1, as it is a divisor here and below.
  runs.reserve(total / shard.count + 1);
  std::vector<std::string> seed_hex;
  seed_hex.reserve(sweep.seeds.size());
  for (const knapsack::Seed& seed : sweep.seeds)
    seed_hex.push_back(as_std(knapsack::write_seed_hex(seed)));
  uint64_t index = 0;
  for (const PluginEntry& plugin : sweep.plugins) {
    // Read even if the shard keeps none of this plug-in's runs, so an unreadable file stops every
    // shard.
    const std::string plugin_hash = hash_file(plugin.path);
    for (const knapsack::Track& track : sweep.tracks) {
      const std::string track_text = as_std(knapsack::write_track(track));
      for (const std::string& seed : seed_hex) {
        for (const std::optional<std::string>& hyperparameters : sweep.hyperparameter_sets) {
          for (const int64_t fuel : sweep.fuel_budgets) {
            // Advanced before the shard test, so a run has the same index whichever shard is
            // expanded.
            const uint64_t this_index = index++;
            if (this_index % shard.count != shard.index) continue;
            PlannedRun run;
            run.index = this_index;
            run.plugin_name = plugin.name;
            run.plugin_path = plugin.path;
            run.plugin_hash = plugin_hash;
            run.seed_hex = seed;
            run.track = track_text;
            run.fuel_budget = fuel;
            run.hyperparameters = hyperparameters;
            run.timeout_seconds = sweep.timeout_seconds;
            run.key = run_key(plugin_hash, seed, track_text, fuel, hyperparameters);
            runs.push_back(std::move(run));
          }
        }
      }
    }
  }
  return runs;
}

}  // namespace vumo_sweep
