/*
 * Turns the JSON text of a sweep file into a checked SweepFile and derives seeds from a base seed.
 * parse_sweep_file refuses unknown top-level keys, then fills one section after another; the
 * section readers take the file's path for their messages and stop with a UsageError at the first
 * problem. Relative plug-in paths count from the sweep file's folder. with_absolute_plugin_paths
 * applies the same path rule to produce a copy of the document that can be read from another
 * folder.
 */
#include "sweep_file.h"

#include <climits>
#include <cstdlib>
#include <span>
#include <string_view>

#include "algorithms/highway_hash.h"
#include "argument_reader.h"
#include "vumo/json.h"

namespace vumo_sweep {
namespace {

namespace json = vumo::json;
namespace knapsack = vumo_challenges::knapsack;
using vumo_tools::UsageError;

constexpr uint64_t kMaxSeedCount = 100'000'000;
// Seven days, which is 604800 seconds.
constexpr double kMaxTimeoutSeconds = 7 * 24 * 3600;

std::string as_std(std::string_view text) { return std::string(text); }

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw UsageError("sweep file " + path + ": " + what);
}

// Gives "x/y" for "x/y/a.json", "." for "a.json" and "/" for "/a.json", so a slash and a file name
// can be added to each result.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The plug-in file named by `written` (relative to the sweep file's folder),
// resolved to an absolute path without symbolic links.
std::string resolve_plugin_path(const std::string& written, const std::string& sweep_path) {
  const std::string joined =
      !written.empty() && written[0] == '/' ? written : folder_of(sweep_path) + "/" + written;
  char resolved[PATH_MAX];
  // Resolving needs the file to exist, so a missing plug-in stops the sweep while its file is
  // being read, before any run.
  if (realpath(joined.c_str(), resolved) == nullptr) {
    fail(sweep_path, "plug-in '" + written + "' not found (looked for " + joined + ")");
  }
  return resolved;
}

// The default name of a plug-in: "/p/libgreedy.v2.so" loses its folder, then "lib", then
// everything from the first dot, which leaves "greedy". A path without a slash works too, because
// npos + 1 is 0.
std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.rfind("lib", 0) == 0) name.erase(0, 3);
  const std::size_t dot = name.find('.');
  // A dot in first place is kept, as cutting there would leave an empty name.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Valid JSON of another kind, such as an array, is refused as well, so callers can use as_object()
// without a check.
json::Value parse_document(const std::string& text, const std::string& path) {
  json::ParseOptions options;
  options.require_object = true;
  auto parsed = json::parse(text, options);
  if (!parsed.ok()) fail(path, "not a JSON object: " + as_std(parsed.error().describe()));
  return std::move(parsed).value();
}

// Returns a reference into the document, which must outlive it. Missing, wrongly typed and empty
// lists all fail here, so the callers' loops run at least once.
const json::Array& array_at(const json::Object& document, const char* key,
                            const std::string& path) {
  const json::Value* value = document.find(key);
  if (value == nullptr) fail(path, std::string("missing key '") + key + "'");
  if (!value->is_array() || value->as_array().empty()) {
    fail(path, std::string("'") + key + "' must be a non-empty array");
  }
  return value->as_array();
}

std::vector<PluginEntry> read_plugins(const json::Object& document, const std::string& path) {
  std::vector<PluginEntry> plugins;
  for (const json::Value& entry : array_at(document, "plugins", path)) {
    PluginEntry plugin;
    if (entry.is_string()) {
      plugin.path = resolve_plugin_path(as_std(entry.as_string()), path);
      // The name comes from the resolved path, so a link "latest.so" to "libfast.so" is called
      // "fast".
      plugin.name = stem_of(plugin.path);
    } else if (entry.is_object()) {
      const json::Object& object = entry.as_object();
      const json::Value* file = object.find("path");
      const json::Value* name = object.find("name");
      if (file == nullptr || !file->is_string())
        fail(path, "a plug-in object needs a string 'path'");
      if (name != nullptr && (!name->is_string() || name->as_string().empty())) {
        fail(path, "a plug-in's 'name' must be a non-empty string");
      }
      // A misspelt key is an error; otherwise a wrong "name" would be ignored and the default used
      // unnoticed.
      for (const json::Member& member : object) {
        if (member.key != "path" && member.key != "name") {
          fail(path, "unknown key '" + as_std(member.key) + "' in a plug-in object (path, name)");
        }
      }
      plugin.path = resolve_plugin_path(as_std(file->as_string()), path);
      plugin.name = name != nullptr ? as_std(name->as_string()) : stem_of(plugin.path);
    } else {
      fail(path, "each of 'plugins' must be a path or an object {\"path\", \"name\"}");
    }
    plugins.push_back(std::move(plugin));
  }
  return plugins;
}

std::vector<knapsack::Track> read_tracks(const json::Object& document, const std::string& path) {
  std::vector<knapsack::Track> tracks;
  for (const json::Value& entry : array_at(document, "tracks", path)) {
    if (!entry.is_string()) fail(path, "each of 'tracks' must be a string 'num_items=N,density=D'");
    auto track = knapsack::read_track(entry.as_string());
    if (!track.ok()) fail(path, "'tracks': " + as_std(track.error().message()));
    // Checked on top of what read_track refuses; a density of exactly 100 passes.
    if (track.value().density > 100) {
      fail(path, "'tracks': density " + std::to_string(track.value().density) +
                     " is above 100 in '" + as_std(entry.as_string()) + "'");
    }
    tracks.push_back(track.value());
  }
  return tracks;
}

// The text in where names the place in the file for the error message, such as 'seeds.base'.
knapsack::Seed read_seed(const json::Value& value, const char* where, const std::string& path) {
  if (!value.is_string()) fail(path, std::string(where) + " must be a string of 64 hex digits");
  auto seed = knapsack::read_seed_hex(value.as_string());
  if (!seed.ok()) fail(path, std::string(where) + ": " + as_std(seed.error().message()));
  return seed.value();
}

uint64_t read_count(const json::Object& object, const char* key, uint64_t default_value,
                    uint64_t max, const std::string& path) {
  const json::Value* value = object.find(key);
  // An absent key gives the default without comparing it to max.
  if (value == nullptr) return default_value;
  const std::optional<uint64_t> number = value->get_integer<uint64_t>();
  if (!number || *number > max) {
    fail(path,
         std::string("'seeds.") + key + "' must be an integer from 0 to " + std::to_string(max));
  }
  return *number;
}

// Accepts two forms. A list is taken as written, in order and with repeats. An object is a range:
// base B, count 3 and first 10 give derive_seed(B, 10), derive_seed(B, 11) and derive_seed(B, 12).
std::vector<knapsack::Seed> read_seeds(const json::Object& document, const std::string& path) {
  const json::Value* value = document.find("seeds");
  if (value == nullptr) fail(path, "missing key 'seeds'");
  std::vector<knapsack::Seed> seeds;
  if (value->is_array()) {
    if (value->as_array().empty()) fail(path, "'seeds' must not be empty");
    for (const json::Value& entry : value->as_array()) {
      seeds.push_back(read_seed(entry, "each of 'seeds'", path));
    }
    return seeds;
  }
  if (!value->is_object()) {
    fail(path, "'seeds' must be a list of seeds or {\"base\": HEX64, \"count\": N, \"first\": I}");
  }
  const json::Object& range = value->as_object();
  for (const json::Member& member : range) {
    if (member.key != "base" && member.key != "count" && member.key != "first") {
      fail(path, "unknown key '" + as_std(member.key) + "' in 'seeds' (base, count, first)");
    }
  }
  const json::Value* base_value = range.find("base");
  if (base_value == nullptr) fail(path, "'seeds' needs a 'base' seed");
  const knapsack::Seed base = read_seed(*base_value, "'seeds.base'", path);
  if (!range.contains("count")) fail(path, "'seeds' needs a 'count'");
  const uint64_t count = read_count(range, "count", 0, kMaxSeedCount, path);
  // Catches a written 0. The default of 0 above is not reached, because a missing count has
  // already failed.
  if (count == 0) fail(path, "'seeds.count' must be at least 1");
  // This limit keeps first + i from wrapping. With the largest first and a count of 100000000, the
  // last index is UINT64_MAX - 1.
  const uint64_t first = read_count(range, "first", 0, UINT64_MAX - kMaxSeedCount, path);
  seeds.reserve(count);
  for (uint64_t i = 0; i < count; ++i) seeds.push_back(derive_seed(base, first + i));
  return seeds;
}

std::vector<int64_t> read_fuel(const json::Object& document, const std::string& path) {
  std::vector<int64_t> budgets;
  for (const json::Value& entry : array_at(document, "fuel", path)) {
    const std::optional<int64_t> budget = entry.get_integer<int64_t>();
    // Only the lower bound needs a test, as the int64_t type sets the upper one.
    if (!budget || *budget < 1) fail(path, "each of 'fuel' must be an integer from 1 to 2^63-1");
    budgets.push_back(*budget);
  }
  return budgets;
}

// An unset entry means the run gets no hyperparameters, which differs from an empty object. The
// list [null, {"a":1}] gives an unset entry and then the text {"a":1}.
std::vector<std::optional<std::string>> read_hyperparameters(const json::Object& document,
                                                             const std::string& path) {
  std::vector<std::optional<std::string>> sets;
  if (!document.contains("hyperparameters")) {
    // Without the key there is still one unset entry, so the list is not empty and the other
    // settings have something to combine with.
    sets.emplace_back();
    return sets;
  }
  for (const json::Value& entry : array_at(document, "hyperparameters", path)) {
    if (entry.is_null()) {
      sets.emplace_back();
    } else if (entry.is_object()) {
      // The compact form with keys in order: one text for one set of values.
      vumo::String text;
      json::write(entry, text);
      sets.emplace_back(as_std(text));
    } else {
      fail(path, "each of 'hyperparameters' must be null (absent) or an object");
    }
  }
  return sets;
}

}  // namespace

// Hashes the index under the base seed as key, once for each of four lanes, and joins the four
// 64-bit results into 32 bytes. The same base and index give the same seed on every machine.
// Changing the byte layout or the lane numbers would change the seeds of existing sweep files.
knapsack::Seed derive_seed(const knapsack::Seed& base, uint64_t index) {
  vumo_algorithms::HighwayHashKey key{};
  for (int word = 0; word < 4; ++word) {
    for (int byte = 0; byte < 8; ++byte) {
      // The lowest byte comes first: base bytes 01 02 followed by six zeros make the word 0x0201.
      // The cast must come before the shift, since a byte would otherwise be widened only to int,
      // too narrow for shifts up to 56.
      key[word] |= static_cast<uint64_t>(base[8 * word + byte]) << (8 * byte);
    }
  }
  knapsack::Seed seed{};
  for (uint64_t lane = 0; lane < 4; ++lane) {
    uint8_t input[16];
    for (int byte = 0; byte < 8; ++byte) {
      // Bytes 0 to 7 hold the index and bytes 8 to 15 the lane, both lowest byte first. Index 258
      // starts 02 01, and lane 3 puts 03 in byte 8.
      input[byte] = static_cast<uint8_t>(index >> (8 * byte));
      input[8 + byte] = static_cast<uint8_t>(lane >> (8 * byte));
    }
    // Without the lane in the input, all four words would be equal.
    const uint64_t word = vumo_algorithms::highway_hash64(key, std::span<const uint8_t>(input));
    for (int byte = 0; byte < 8; ++byte)
      seed[8 * lane + byte] = static_cast<uint8_t>(word >> (8 * byte));
  }
  return seed;
}

// Needs the file system as well as the text, because reading the plug-ins resolves their paths.
SweepFile parse_sweep_file(const std::string& text, const std::string& path) {
  const json::Value document_value = parse_document(text, path);
  // Refers into document_value, which has to stay alive while the sections are read.
  const json::Object& document = document_value.as_object();
  for (const json::Member& member : document) {
    const std::string_view key = member.key;
    if (key != "plugins" && key != "tracks" && key != "seeds" && key != "fuel" &&
        key != "hyperparameters" && key != "timeout") {
      fail(path, "unknown key '" + as_std(key) +
                     "' (plugins, tracks, seeds, fuel, hyperparameters, timeout)");
    }
  }
  SweepFile sweep;
  sweep.plugins = read_plugins(document, path);
  sweep.tracks = read_tracks(document, path);
  sweep.seeds = read_seeds(document, path);
  sweep.fuel_budgets = read_fuel(document, path);
  sweep.hyperparameter_sets = read_hyperparameters(document, path);
  // Optional: without it the default in SweepFile stays.
  if (const json::Value* timeout = document.find("timeout")) {
    const std::optional<double> seconds = timeout->get_double();
    // Written as a negated comparison so that a value that is not a number would be refused too.
    if (!seconds || !(*seconds > 0) || *seconds > kMaxTimeoutSeconds) {
      fail(path, "'timeout' must be a number of seconds above 0 and at most " +
                     std::to_string(kMaxTimeoutSeconds));
    }
    sweep.timeout_seconds = *seconds;
  }
  return sweep;
}

// Rewrites only plug-in paths and carries the other members over. It does not check the sweep:
// entries of an unexpected kind pass through unchanged, so slurm_command loads the file with the
// full checks first. A plug-in without a written name keeps its default one, since that was
// already taken from the resolved path.
std::string with_absolute_plugin_paths(const std::string& text, const std::string& path) {
  json::Value document = parse_document(text, path);
  json::Value* plugins = document.as_object().find("plugins");
  if (plugins != nullptr && plugins->is_array()) {
    // Entries are replaced inside the parsed document, which is then written out as a whole.
    for (json::Value& entry : plugins->as_array()) {
      if (entry.is_string()) {
        entry = json::Value(resolve_plugin_path(as_std(entry.as_string()), path));
      } else if (entry.is_object()) {
        json::Value* file = entry.as_object().find("path");
        if (file != nullptr && file->is_string()) {
          *file = json::Value(resolve_plugin_path(as_std(file->as_string()), path));
        }
      }
    }
  }
  vumo::String out;
  json::write(document, out);
  out.push_back('\n');
  return as_std(out);
}

}  // namespace vumo_sweep
