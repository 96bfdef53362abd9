// libFuzzer target: Challenge JSON (see check_challenge_json in checks.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo_fuzz::check_challenge_json(data, size);
  return 0;
}
