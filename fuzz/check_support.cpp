/*
 * Reports a failed property and aborts, and turns blocks still held into such a failure.
 */
#include "fuzz/check_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vumo_fuzz {

void check_failed(std::string_view target, std::string_view what) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(what.size()), what.data());
  // abort() need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

void LiveBlocks::verify() const {
  const std::string held = blocks_.still_held();
  check(held.empty(), target_, held);
}

}  // namespace vumo_fuzz
