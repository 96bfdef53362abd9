// A plug-in whose behaviour the hyperparameter text names, so that sweep tests
// can make a run crash, loop, exhaust its budget or succeed on purpose:
//   {"behaviour":"crash"}   writes through a null pointer (SIGSEGV)
//   {"behaviour":"loop"}    loops without calls, so no commit ever checks the
//                           budget: only the timeout ends it
//   {"behaviour":"spin"}    calls a function in a loop until the budget is spent
//   absent or anything else returns success at once
#include <cstdint>
#include <string_view>

#include "vumo/plugin.h"

namespace {

__attribute__((noinline)) uint64_t step(uint64_t x) { return x * 6364136223846793005ULL + 1; }

[[noreturn]] __attribute__((noinline)) void spin() {
  uint64_t x = 1;
  for (;;) {
    x = step(x);
    asm volatile("" : "+r"(x));
  }
}

[[noreturn]] __attribute__((noinline)) void loop() {
  uint64_t x = 1;
  for (;;) {
    x = x * 6364136223846793005ULL + 1;
    asm volatile("" : "+r"(x));
  }
}

__attribute__((noinline)) void crash() {
  volatile uint64_t* volatile nowhere = nullptr;
  *nowhere = 1;
}

bool says(std::string_view text, std::string_view behaviour) {
  for (std::size_t i = 0; i + behaviour.size() <= text.size(); ++i) {
    if (text.substr(i, behaviour.size()) == behaviour) return true;
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* hyperparameters) {
  std::string_view text;
  if (hyperparameters->capacity != VUMO_TEXT_ABSENT) {
    text = std::string_view(reinterpret_cast<const char*>(hyperparameters->data), hyperparameters->length);
  }
  const bool crashes = says(text, "\"crash\"");
  const bool loops = says(text, "\"loop\"");
  const bool spins = says(text, "\"spin\"");
  if (hyperparameters->capacity != VUMO_TEXT_ABSENT && hyperparameters->capacity != 0) {
    vumo_dealloc(reinterpret_cast<void*>(hyperparameters->data), hyperparameters->capacity, 1);
  }
  if (crashes) crash();
  if (loops) loop();
  if (spins) spin();
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void help() {}
