// libFuzzer target: SolutionData JSON (see check_solution_data_json in checks.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo_fuzz::check_solution_data_json(data, size);
  return 0;
}
