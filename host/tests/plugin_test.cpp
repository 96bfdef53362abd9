#include "vumo_host/plugin.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/plugins.h"
#include "tests/support/temp_files.h"

namespace {

struct LoadFailure {
  const char* name;
  std::string path;
  std::string expected;  // part of the message
};

TEST(PluginLoad, FailuresExplainThemselves) {
  const vumo_testing::TempDir dir("vumo-host-plugin-test");
  const std::string junk = dir.write("junk.so", "not a shared library\n");
  const std::string incomplete = vumo_testing::plugin_path("vumo_test_incomplete_plugin");
  const LoadFailure cases[] = {
      {"missing file", "/nonexistent/libplugin.so",
       "plug-in file not found: /nonexistent/libplugin.so"},
      {"directory", "/tmp", "plug-in path is not a regular file: /tmp"},
      {"not a library", junk, "cannot load plug-in " + junk + ": "},
      {"missing symbol", incomplete, "plug-in " + incomplete + " does not export __fuel_remaining"},
  };
  for (const LoadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      vumo_host::Plugin::load(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const vumo_host::PluginLoadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

}  // namespace
