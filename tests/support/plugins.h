// The plug-ins a test names in its vumo_add_test(... PLUGINS ...) call, by
// target name: the test depends on them and finds their files here.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// vumo_add_test() defines VUMO_TEST_PLUGINS as the entries {"target", "path"},
// each followed by a comma.
#ifndef VUMO_TEST_PLUGINS
#define VUMO_TEST_PLUGINS
#endif

namespace vumo_testing {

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

}  // namespace vumo_testing
