// Loading the plug-ins a test names (tests/support/plugins.h) through the
// reference host, and a fixture whose suite shares them loaded once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fuel.h"
#include "tests/support/plugins.h"
#include "vumo_host/plugin.h"

namespace vumo_testing {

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
