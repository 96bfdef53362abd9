// libFuzzer target: an isolated child's messages as the parent reads them
// (see check_child_messages in checks.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo_fuzz::check_child_messages(data, size);
  return 0;
}
