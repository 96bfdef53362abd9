// libFuzzer target: Solution text (see check_solution_text in checks.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo_fuzz::check_solution_text(data, size);
  return 0;
}
