// A loaded solver plug-in: its exported functions and metering globals, the
// ones the boundary list (vumo/boundary.def) names, found by name after dlopen.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "vumo/plugin.h"

namespace vumo_host {

// Loading failed: the file is missing, is not a loadable library, cannot
// resolve its imports, or lacks one of the exports of the boundary list.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exported metering globals at one moment, a field each (by the id of
// its line in vumo/boundary.def): fuel_remaining, runtime_signature,
// curr_memory_usage, total_memory_usage, max_memory_usage.
struct MeteringCounters {
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) type id = 0;
#include "vumo/boundary.def"
  friend bool operator==(const MeteringCounters&, const MeteringCounters&) = default;
};

// Where the loader placed each exported metering global in this process.
struct MeteringCounterAddresses {
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) type* id = nullptr;
#include "vumo/boundary.def"
};

// What the machine lacks that a metered plug-in needs, given its AT_HWCAP2
// bits: the segment base registers readable and settable in user space (the
// runtime keeps the thread's machine-stack window behind the GS base, and
// rdgsbase/wrgsbase trap otherwise); nothing when it
// has it. Plugin::load refuses to load on such a machine.
std::optional<std::string> missing_machine_feature(unsigned long hwcap2);

class Plugin {
 public:
  // Loads the library at `path` with every import resolved at once, so a
  // missing allocation entry point shows here and not in the middle of a run.
  // Throws PluginLoadError with the loader's own explanation.
  static Plugin load(const std::string& path);

  Plugin(Plugin&& other) noexcept;
  Plugin& operator=(Plugin&& other) noexcept;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin();

  const std::string& path() const { return path_; }
  vumo_entry_point_fn entry_point() const { return exports_.entry_point; }
  vumo_help_fn help() const { return exports_.help; }
  const MeteringCounterAddresses& counter_addresses() const { return counter_addresses_; }

  // The globals change under running calls through relaxed atomic operations;
  // they are read the same way.
  MeteringCounters counters() const;
  // Sets the shared fuel budget. The plug-in itself never resets it.
  void set_fuel_remaining(int64_t fuel) const;

  // The addresses of the plug-in's executable segments, [start, end): where
  // every function of its own lies. Empty when the loader does not say.
  struct CodeSpan {
    uint64_t start = 0;
    uint64_t end = 0;
  };
  CodeSpan code_span() const;

 private:
  Plugin() = default;

  // The exports, a field each by name: entry_point, help.
  struct Exports {
#define VUMO_BOUNDARY_EXPORT(name, result, parameters) vumo_##name##_fn name = nullptr;
#include "vumo/boundary.def"
  };

  std::string path_;
  void* handle_ = nullptr;
  Exports exports_;
  MeteringCounterAddresses counter_addresses_;
};

}  // namespace vumo_host
