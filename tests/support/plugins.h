// The plug-ins a test names in its vumo_add_test(... PLUGINS ...) call: their
// paths by target name, loading them, and a fixture whose suite shares them
// loaded once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vumo_host/plugin.h"

// vumo_add_test() defines VUMO_TEST_PLUGINS as the entries {"target", "path"},
// each followed by a comma.
#ifndef VUMO_TEST_PLUGINS
#define VUMO_TEST_PLUGINS
#endif

namespace vumo_testing {

// A budget no test call spends, so that exhaustion never ends a call a test
// did not mean to end.
inline constexpr int64_t kAmpleFuel = int64_t{1} << 60;

struct PluginEntry {
  std::string_view target;
  const char* path;
};

inline constexpr PluginEntry kTestPlugins[] = {VUMO_TEST_PLUGINS{{}, nullptr}};

// The built file of plug-in target `target`. Throws std::invalid_argument
// when the test's vumo_add_test() call does not name it.
inline const char* plugin_path(std::string_view target) {
  for (const PluginEntry& entry : kTestPlugins) {
    if (entry.path != nullptr && entry.target == target) return entry.path;
  }
  throw std::invalid_argument("plug-in '" + std::string(target) +
                              "' is not among the PLUGINS of this test's vumo_add_test()");
}

// Loads plug-in target `target`, and sets its budget to `fuel` when given.
inline vumo_host::Plugin load_plugin(std::string_view target,
                                     std::optional<int64_t> fuel = std::nullopt) {
  vumo_host::Plugin plugin = vumo_host::Plugin::load(plugin_path(target));
  if (fuel) plugin.set_fuel_remaining(*fuel);
  return plugin;
}

// A fixture whose suite shares its plug-ins: each is loaded at its first use
// with an ample budget, and all are unloaded when the suite ends.
template <class Base = ::testing::Test>
class PluginSuite : public Base {
 public:
  static void TearDownTestSuite() { loaded().clear(); }

 protected:
  static const vumo_host::Plugin& plugin(std::string_view target) {
    auto found = loaded().find(target);
    if (found == loaded().end()) {
      found = loaded().emplace(std::string(target), load_plugin(target, kAmpleFuel)).first;
    }
    return found->second;
  }

 private:
  static std::map<std::string, vumo_host::Plugin, std::less<>>& loaded() {
    static std::map<std::string, vumo_host::Plugin, std::less<>> plugins;
    return plugins;
  }
};

}  // namespace vumo_testing
