// libFuzzer target: hyperparameter text through the plug-in's entry_point
// (see check_entry_point in checks.h). The plug-in is a build of the real
// entry_point with coverage, so libFuzzer is steered by its edges too.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Most inputs are contained failures, each reported on standard error;
  // they are discarded. Sanitizer reports keep a descriptor of their own.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(dup(STDERR_FILENO))));
  vumo_fuzz::load_entry_point_plugin(VUMO_FUZZ_PLUGIN_PATH, vumo_fuzz::PluginReports::discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo_fuzz::check_entry_point(data, size);
  return 0;
}
