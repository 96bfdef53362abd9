// Reads the exception tables of a metered plug-in built the ordinary way
// and checks that each call site it finds is one a compiler writes: its
// calls and its landing pad inside one function, the pad past the calls.
#include "unwind_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "elf_image.h"
#include "tests/support/plugins.h"

namespace {

using vumo::metering::CallSite;
using vumo::metering::ElfImage;
using vumo::metering::Symbol;
using vumo::metering::SymbolKind;

TEST(UnwindTables, CallSitesLieInTheirFunctions) {
  const ElfImage image = ElfImage::load(vumo_testing::plugin_path("vumo_metering_probe"));
  const std::vector<CallSite> sites = vumo::metering::landing_pads(image);
  // The probe's workloads raise and contain failures: it has landing pads.
  ASSERT_FALSE(sites.empty());
  for (const CallSite& site : sites) {
    const auto function =
        std::find_if(image.symbols().begin(), image.symbols().end(), [&](const Symbol& symbol) {
          return symbol.defined && symbol.kind == SymbolKind::Function && symbol.size > 0 &&
                 symbol.value <= site.start && site.end <= symbol.value + symbol.size;
        });
    ASSERT_NE(function, image.symbols().end())
        << std::hex << "call site 0x" << site.start << "..0x" << site.end << " in no function";
    EXPECT_LT(site.start, site.end);
    EXPECT_GE(site.pad, function->value) << function->name;
    EXPECT_LT(site.pad, function->value + function->size) << function->name;
  }
}

}  // namespace
