/*
 * Tests the two ways a plug-in is turned away. One test hands bad paths to Plugin::load and looks
 * for the telling part of each PluginLoadError; the other hands made-up capability words to
 * missing_machine_feature, so its answer does not depend on the machine running the test.
 */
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
  // The junk file's expected text stops at the colon, so the reason that follows it is left open.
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
      // A load that succeeds goes on to the failure below, which is not fatal: the remaining cases
      // still run.
      vumo_host::Plugin::load(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const vumo_host::PluginLoadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

// The FSGSBASE bit of AT_HWCAP2 (bit 1) decides alone; the other bits (bit 0
// is the ring-3 MONITOR/MWAIT one) do not stand in for it.
TEST(PluginLoad, MachineWithoutFsBaseReadsIsNamed) {
  struct Case {
    unsigned long hwcap2;
    bool refused;
  };
  // ~0x2 sets every bit but bit 1 and must still be refused, while 0x3 has bit 1 and passes.
  for (const Case& c :
       {Case{0x0, true}, Case{0x1, true}, Case{0x2, false}, Case{0x3, false}, Case{~0x2ul, true}}) {
    SCOPED_TRACE(c.hwcap2);
    const auto missing = vumo_host::missing_machine_feature(c.hwcap2);
    // Fatal on a mismatch, because the checks below dereference the optional.
    ASSERT_EQ(missing.has_value(), c.refused);
    if (c.refused) {
      EXPECT_NE(missing->find("segment base registers (FSGSBASE"), std::string::npos) << *missing;
      EXPECT_NE(missing->find("GS base"), std::string::npos) << *missing;
    }
  }
}

}  // namespace
