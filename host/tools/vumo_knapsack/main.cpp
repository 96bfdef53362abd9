// vumo-knapsack: generates knapsack instances, scores solutions and converts
// solutions between their forms, from the command line.
//
//   vumo-knapsack generate --seed HEX64 --track num_items=N,density=D
//   vumo-knapsack evaluate --challenge FILE (--solution TEXT | --items JSON_ARRAY)
//   vumo-knapsack encode-solution --items JSON_ARRAY
//   vumo-knapsack decode-solution TEXT
//
// Every command prints one JSON object on standard output. Usage and input
// errors go to standard error with exit status 2; a solution that evaluation
// rejects prints {"error": ...} with exit status 1.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "vumo-challenges/src/knapsack/instance_size.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo-challenges/src/knapsack/solution_text.h"
#include "vumo/failure.h"
#include "vumo/json.h"
#include "vumo_host/allocator.h"
#include "vumo_host/memory_limit.h"

namespace knapsack = vumo_challenges::knapsack;
namespace json = vumo::json;

namespace {

constexpr int kExitRejected = 1;
constexpr int kExitUsage = 2;

// What generate holds for an instance: the pair values (4 bytes an entry) and
// their JSON text (at most 4 bytes an entry, "100,"), which may be held twice
// while the text grows; per item a weight, a value, a row record and their text.
constexpr uint64_t kGenerateBytesPerPair = 4 + 2 * 4;
constexpr uint64_t kGenerateBytesPerItem =
    2 * sizeof(uint32_t) + sizeof(vumo::Vector<int32_t>) + 2 * 2 * 4;

// A block the process cannot have ends the command as an input error: the
// request was too large for this machine.
[[noreturn]] void report_out_of_memory(const char* what) {
  std::fprintf(stderr, "vumo-knapsack: out of memory: %s\n", what);
  std::_Exit(kExitUsage);
}

[[noreturn]] void allocation_refused(uint64_t size, uint64_t) {
  const std::string what = "a block of " + std::to_string(size) + " bytes could not be had";
  report_out_of_memory(what.c_str());
}

constexpr std::string_view kOverview =
    "Usage: vumo-knapsack COMMAND [OPTIONS]\n"
    "\n"
    "Generates knapsack instances, scores solutions and converts them between\n"
    "their forms. Every command prints one JSON object on standard output.\n"
    "\n"
    "Commands:\n"
    "  generate         print the instance of a seed and a track\n"
    "  evaluate         score a solution against an instance\n"
    "  encode-solution  turn a list of item indices into solution text\n"
    "  decode-solution  turn solution text into its list of item indices\n"
    "\n"
    "Run 'vumo-knapsack COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 solution rejected by evaluate, 2 usage or input error.\n";

constexpr std::string_view kGenerateHelp =
    "Usage: vumo-knapsack generate --seed HEX64 --track num_items=N,density=D\n"
    "\n"
    "Prints the instance generated from the seed and the track as a Challenge\n"
    "JSON object (seed, num_items, weights, values, pair_values, max_weight).\n"
    "\n"
    "  --seed HEX64    the 32-byte seed as 64 hexadecimal digits, byte 0 first\n"
    "  --track TEXT    num_items=N,density=D (density is a percentage, 0 to 100)\n";

constexpr std::string_view kEvaluateHelp =
    "Usage: vumo-knapsack evaluate --challenge FILE (--solution TEXT | --items JSON_ARRAY)\n"
    "\n"
    "Scores a solution against the instance in FILE (a Challenge JSON object, as\n"
    "printed by 'generate'). Prints {\"total_value\": V}; a rejected solution prints\n"
    "{\"error\": MESSAGE} and exits with status 1.\n"
    "\n"
    "  --challenge FILE     the instance\n"
    "  --solution TEXT      the solution in its text form (see encode-solution)\n"
    "  --items JSON_ARRAY   the selected item indices, for example [0,3,7]\n";

constexpr std::string_view kEncodeHelp =
    "Usage: vumo-knapsack encode-solution --items JSON_ARRAY\n"
    "\n"
    "Prints {\"solution\": TEXT}: the selected item indices in the solution text\n"
    "form (base64 of zlib-compressed little-endian u64 count and indices).\n"
    "\n"
    "  --items JSON_ARRAY   the selected item indices, for example [0,3,7]\n";

constexpr std::string_view kDecodeHelp =
    "Usage: vumo-knapsack decode-solution TEXT\n"
    "\n"
    "Prints {\"items\": [...]}: the item indices held in a solution text.\n";

// An input or usage error: reported on standard error, exit status 2.
struct UsageError {
  std::string message;
};

std::string text_of(std::string_view view) { return std::string(view); }

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void print_object(std::string_view key, json::Value value) {
  json::Object object;
  object.insert(vumo::make_string(key), std::move(value));
  vumo::String out;
  json::write(json::Value(std::move(object)), out);
  print_line(out);
}

// The options of one command: "--name VALUE" or "--name=VALUE", each at most
// once, plus positional arguments.
class Options {
 public:
  Options(std::vector<std::string_view> names, int argc, char** argv)
      : names_(std::move(names)), values_(names_.size()) {
    for (int i = 0; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        help_ = true;
        continue;
      }
      if (arg.size() < 2 || arg.substr(0, 2) != "--") {
        positional_.emplace_back(arg);
        continue;
      }
      const std::size_t equals = arg.find('=');
      const std::string_view name = arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
      const std::size_t slot = index_of(name);
      if (slot == names_.size()) throw UsageError{"unknown option '--" + text_of(name) + "'"};
      if (values_[slot]) throw UsageError{"option '--" + text_of(name) + "' is given more than once"};
      if (equals != std::string_view::npos) {
        values_[slot] = text_of(arg.substr(equals + 1));
      } else if (i + 1 < argc) {
        values_[slot] = argv[++i];
      } else {
        throw UsageError{"option '--" + text_of(name) + "' needs a value"};
      }
    }
  }

  bool help() const { return help_; }
  const std::optional<std::string>& get(std::string_view name) const { return values_[index_of(name)]; }
  const std::string& require(std::string_view name) const {
    const auto& value = get(name);
    if (!value) throw UsageError{"missing option '--" + text_of(name) + "'"};
    return *value;
  }
  const std::vector<std::string>& positional() const { return positional_; }
  void expect_no_positional() const {
    if (!positional_.empty()) throw UsageError{"unexpected argument '" + positional_[0] + "'"};
  }

 private:
  std::size_t index_of(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i;
    }
    return names_.size();
  }

  std::vector<std::string_view> names_;
  std::vector<std::optional<std::string>> values_;
  std::vector<std::string> positional_;
  bool help_ = false;
};

std::string read_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw UsageError{"cannot read '" + path + "': " + std::strerror(errno)};
  }
  if (S_ISDIR(info.st_mode)) throw UsageError{"cannot read '" + path + "': it is a directory"};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw UsageError{"cannot read '" + path + "': " + std::strerror(errno)};
  const uint64_t limit = vumo_host::input_file_limit();
  std::string contents;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    if (contents.size() + got > limit) {
      std::fclose(file);
      throw UsageError{"'" + path + "' holds more than the " + std::to_string(limit) +
                       " bytes an input file may have here"};
    }
    contents.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) throw UsageError{"cannot read '" + path + "': " + std::strerror(error)};
  return contents;
}

// --items: a JSON array of unsigned 64-bit item indices.
knapsack::Solution parse_items(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    vumo::String where = parsed.error().describe();
    throw UsageError{"--items is not valid JSON: " + text_of(where)};
  }
  const json::Value& value = parsed.value();
  if (!value.is_array()) throw UsageError{"--items must be a JSON array of item indices"};
  knapsack::Solution solution;
  const json::Array& items = value.as_array();
  solution.items.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::optional<uint64_t> index = items[i].get_integer<uint64_t>();
    if (!index) {
      throw UsageError{"--items entry " + std::to_string(i) +
                       " is not an item index (an integer from 0 to 18446744073709551615)"};
    }
    solution.items.push_back(*index);
  }
  return solution;
}

knapsack::Solution parse_solution_text(const std::string& text) {
  vumo::Result<knapsack::Solution> solution = knapsack::read_solution_text(text);
  if (!solution) throw UsageError{text_of(solution.error().message())};
  return std::move(solution).value();
}

int run_generate(const Options& options) {
  options.expect_no_positional();
  const std::string& seed_text = options.require("seed");
  const std::string& track_text = options.require("track");
  vumo::Result<knapsack::Seed> seed = knapsack::read_seed_hex(seed_text);
  if (!seed) throw UsageError{"--seed: " + text_of(seed.error().message())};
  vumo::Result<knapsack::Track> track = knapsack::read_track(track_text);
  if (!track) throw UsageError{"--track: " + text_of(track.error().message())};
  const uint64_t num_items = track.value().num_items;
  const std::string too_large = vumo_host::memory_problem(
      knapsack::instance_bytes(num_items, kGenerateBytesPerPair, kGenerateBytesPerItem),
      knapsack::instance_name(num_items));
  if (!too_large.empty()) throw UsageError{"--track: " + too_large};
  std::optional<knapsack::Challenge> challenge;
  try {
    challenge.emplace(knapsack::Challenge::generate_instance(seed.value(), track.value()));
  } catch (const vumo::Failure&) {
    // The failure's report (for example an invalid probability for a
    // density above 100) is already on standard error.
    throw UsageError{"the track '" + track_text + "' cannot be generated"};
  }
  print_line(knapsack::write_challenge_json(*challenge));
  return 0;
}

int run_evaluate(const Options& options) {
  options.expect_no_positional();
  const std::string& path = options.require("challenge");
  const auto& solution_text = options.get("solution");
  const auto& items_text = options.get("items");
  if (solution_text.has_value() == items_text.has_value()) {
    throw UsageError{"give exactly one of '--solution TEXT' and '--items JSON_ARRAY'"};
  }
  const knapsack::Solution solution =
      solution_text ? parse_solution_text(*solution_text) : parse_items(*items_text);
  vumo::Result<knapsack::Challenge> challenge = knapsack::read_challenge_json(read_file(path));
  if (!challenge) throw UsageError{"'" + path + "': " + text_of(challenge.error().message())};

  vumo::Result<uint32_t> total = challenge.value().evaluate_total_value(solution);
  if (!total) {
    print_object("error", json::Value(total.error().message()));
    return kExitRejected;
  }
  print_object("total_value", json::Value(total.value()));
  return 0;
}

int run_encode(const Options& options) {
  options.expect_no_positional();
  const knapsack::Solution solution = parse_items(options.require("items"));
  print_object("solution", json::Value(knapsack::write_solution_text(solution)));
  return 0;
}

int run_decode(const Options& options) {
  if (options.positional().size() != 1) {
    throw UsageError{options.positional().empty() ? "missing the solution TEXT"
                                                  : "give one solution TEXT only"};
  }
  const knapsack::Solution solution = parse_solution_text(options.positional()[0]);
  print_line(knapsack::write_solution_data_json(knapsack::to_solution_data(solution)));
  return 0;
}

struct Command {
  std::string_view name;
  std::vector<std::string_view> options;
  std::string_view help;
  int (*run)(const Options&);
};

int main_with(int argc, char** argv) {
  const Command commands[] = {
      {"generate", {"seed", "track"}, kGenerateHelp, &run_generate},
      {"evaluate", {"challenge", "solution", "items"}, kEvaluateHelp, &run_evaluate},
      {"encode-solution", {"items"}, kEncodeHelp, &run_encode},
      {"decode-solution", {}, kDecodeHelp, &run_decode},
  };
  if (argc < 2) {
    std::fputs(kOverview.data(), stderr);
    return kExitUsage;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kOverview.data(), stdout);
    return 0;
  }
  for (const Command& command : commands) {
    if (command.name != name) continue;
    try {
      const Options options(command.options, argc - 2, argv + 2);
      if (options.help()) {
        std::fputs(command.help.data(), stdout);
        return 0;
      }
      return command.run(options);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "vumo-knapsack %s: %s\nTry 'vumo-knapsack %s --help'.\n",
                   std::string(command.name).c_str(), error.message.c_str(),
                   std::string(command.name).c_str());
      return kExitUsage;
    }
  }
  std::fprintf(stderr, "vumo-knapsack: unknown command '%s'\nTry 'vumo-knapsack --help'.\n",
               argv[1]);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  vumo_host::set_allocation_failure_handler(&allocation_refused);
  try {
    return main_with(argc, argv);
  } catch (const std::bad_alloc&) {
    report_out_of_memory("the command needs more memory than it can have");
  }
}
