// A loaded solver plug-in: its two functions and its five metering globals,
// found by name after dlopen.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vumo/plugin.h"

namespace vumo_host {

// Loading failed: the file is missing, is not a loadable library, cannot
// resolve its imports, or lacks one of the seven symbols.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The five exported globals at one moment.
struct MeteringCounters {
  int64_t fuel_remaining = 0;
  uint64_t runtime_signature = 0;
  int64_t curr_memory_usage = 0;
  uint64_t total_memory_usage = 0;
  int64_t max_memory_usage = 0;
};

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
  vumo_entry_point_fn entry_point() const { return entry_point_; }
  vumo_help_fn help() const { return help_; }

  // The globals change under running calls through relaxed atomic operations;
  // they are read the same way.
  MeteringCounters counters() const;
  // Sets the shared fuel budget. The plug-in itself never resets it.
  void set_fuel_remaining(int64_t fuel) const;

 private:
  Plugin() = default;

  std::string path_;
  void* handle_ = nullptr;
  vumo_entry_point_fn entry_point_ = nullptr;
  vumo_help_fn help_ = nullptr;
  int64_t* fuel_remaining_ = nullptr;
  uint64_t* runtime_signature_ = nullptr;
  int64_t* curr_memory_usage_ = nullptr;
  uint64_t* total_memory_usage_ = nullptr;
  int64_t* max_memory_usage_ = nullptr;
};

}  // namespace vumo_host
