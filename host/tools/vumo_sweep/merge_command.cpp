// merge: the shards of a Slurm sweep combined into one results file.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "commands.h"
#include "input_file.h"
#include "json_object.h"
#include "results_file.h"

namespace vumo_sweep {
namespace {

namespace json = vumo::json;

// One shard folder found on disk; index is the number in its name, kept as an integer so that
// shard-10 sorts after shard-2.
struct ShardFolder {
  uint64_t index = 0;
  std::string path;
};

// DIR/shard-I for every decimal I, in the order of I.
std::vector<ShardFolder> shard_folders(const std::string& folder) {
  std::vector<ShardFolder> shards;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw UsageError("cannot open results folder " + folder);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Six characters is the bare prefix without a number. At most 16 leaves up to ten digits, so
    // the largest value, 9999999999, fits and std::stoull below cannot overflow.
    if (name.rfind("shard-", 0) != 0 || name.size() == 6 || name.size() > 16) continue;
    const std::string digits = name.substr(6);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    shards.push_back({std::stoull(digits), folder + "/" + name});
  }
  ::closedir(dir);
  std::sort(shards.begin(), shards.end(),
            [](const ShardFolder& a, const ShardFolder& b) { return a.index < b.index; });
  return shards;
}

// What a shard was meant to hold. While present is false the other two fields are only defaults
// and say nothing about the shard.
struct Manifest {
  bool present = false;
  Shard shard;
  uint64_t planned = 0;
};

Manifest read_manifest(const std::string& folder) {
  Manifest manifest;
  const std::string path = folder + "/manifest.json";
  // Opened only to tell an absent manifest, which is returned as not present, from one that
  // exists; an existing one with unsuitable content is a UsageError.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return manifest;
  std::fclose(file);
  auto parsed = json::parse(vumo_tools::read_named_file("manifest", path));
  if (!parsed.ok() || !parsed.value().is_object()) {
    throw UsageError(path + " is not a manifest written by vumo-sweep run");
  }
  const json::Object& object = parsed.value().as_object();
  const json::Value* shard = object.find("shard");
  const json::Value* planned = object.find("planned");
  if (shard == nullptr || !shard->is_string() || planned == nullptr ||
      !planned->get_integer<uint64_t>()) {
    throw UsageError(path + " is not a manifest written by vumo-sweep run");
  }
  manifest.present = true;
  // Applies the same 0 <= I < K rule as the command line; the path goes in as the option name so
  // that an error points to the manifest.
  manifest.shard = parse_shard(path + " shard", std::string(shard->as_string()));
  manifest.planned = *planned->get_integer<uint64_t>();
  return manifest;
}

// A record waiting to be written: its JSON text is ready, and index and key are held beside it for
// sorting.
struct Kept {
  uint64_t index;
  std::string key;
  std::string line;
};

}  // namespace

int merge_command(const CommandLine& line) {
  const std::string& folder = line.input;
  const std::vector<ShardFolder> shards = shard_folders(folder);
  std::unordered_map<std::string, std::size_t> position_of_key;
  std::vector<Kept> kept;
  uint64_t duplicates = 0;
  // Adds a file's records to kept and returns how many distinct keys that file has. Keys already
  // taken from another file count as well: on a second merge, a shard of 10 runs adds nothing new
  // yet still reports 10, so it is not called incomplete.
  const auto take = [&](const std::string& path) {
    uint64_t distinct = 0;
    std::set<std::string> seen_here;
    for_each_record(path, [&](json::Value& record, uint64_t line_number) {
      const std::string key = string_member(record, "key");
      const json::Value* index = record.as_object().find("index");
      if (key.empty() || index == nullptr || !index->get_integer<uint64_t>()) {
        throw UsageError("results file " + path + " line " + std::to_string(line_number) +
                         " has no key and index");
      }
      if (seen_here.insert(key).second) ++distinct;
      // The first record taken for a key stays; later ones are only counted.
      if (position_of_key.count(key) != 0) {
        ++duplicates;
        return;
      }
      position_of_key.emplace(key, kept.size());
      kept.push_back({*index->get_integer<uint64_t>(), key, json_text(record)});
    });
    return distinct;
  };

  const std::string merged_path = results_path(folder);
  // The earlier merged file is read before the shards, so its records win over theirs. Its
  // distinct count is not needed.
  take(merged_path);
  json::Array incomplete;
  std::set<uint64_t> present;
  uint64_t shard_count = 0;
  for (const ShardFolder& shard : shards) {
    const Manifest manifest = read_manifest(shard.path);
    const uint64_t recorded = take(results_path(shard.path));
    present.insert(shard.index);
    // The number of shards is known only from the manifests, and the largest K found is used.
    // Without a manifest it stays 0 and no shard can be reported as missing.
    if (manifest.present) shard_count = std::max(shard_count, manifest.shard.count);
    if (!manifest.present || recorded < manifest.planned) {
      incomplete.push_back(
          ObjectBuilder()
              .add("shard", json::Value(shard.path))
              .add("recorded", json::Value(recorded))
              .add("planned", manifest.present ? json::Value(manifest.planned) : json::Value())
              .build());
      std::fprintf(stderr, "vumo-sweep merge: %s is incomplete: %llu of %s runs recorded\n",
                   shard.path.c_str(), static_cast<unsigned long long>(recorded),
                   manifest.present ? std::to_string(manifest.planned).c_str() : "? (no manifest)");
    }
  }
  json::Array missing;
  // With K = 4 and folders for 0, 1 and 3, this reports shard 2.
  for (uint64_t i = 0; i < shard_count; ++i) {
    if (present.count(i) == 0) {
      missing.push_back(json::Value(i));
      std::fprintf(stderr, "vumo-sweep merge: shard %llu of %llu is missing\n",
                   static_cast<unsigned long long>(i),
                   static_cast<unsigned long long>(shard_count));
    }
  }

  // The key breaks ties between equal indexes, so the order does not depend on which file was read
  // first.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.index != b.index ? a.index < b.index : a.key < b.key;
  });
  std::string text;
  for (const Kept& record : kept) {
    text += record.line;
    text += '\n';
  }
  // The merged file is also an input, so it is replaced only now, when all records are in memory.
  write_file_atomically(merged_path, text);

  // Must be worked out before the summary, which moves both arrays away.
  const bool complete = incomplete.empty() && missing.empty();
  json::Value summary = ObjectBuilder()
                            .add("records", json::Value(static_cast<uint64_t>(kept.size())))
                            .add("duplicates_dropped", json::Value(duplicates))
                            .add("shards", json::Value(static_cast<uint64_t>(shards.size())))
                            .add("incomplete_shards", json::Value(std::move(incomplete)))
                            .add("missing_shards", json::Value(std::move(missing)))
                            .add("complete", json::Value(complete))
                            .add("results", json::Value(merged_path))
                            .build();
  std::printf("%s\n", json_text(summary).c_str());
  // Status 1 still comes with a written results file; it holds the records found so far.
  return complete ? 0 : 1;
}

}  // namespace vumo_sweep
