// A plug-in whose behaviour the hyperparameter text names, so that sweep tests
// can make a run crash, loop, exhaust its budget or succeed on purpose:
//   {"behaviour":"crash"}   writes through a null pointer (SIGSEGV)
//   {"behaviour":"loop"}    loops without calls, so no commit ever checks the
//                           budget: only the timeout ends it
//   {"behaviour":"spin"}    calls a function in a loop until the budget is spent
//   absent or anything else: a greedy pass over the items in index order,
//                           some work per item, saving each better solution;
//                           a small budget runs out part of the way, with the
//                           best solution so far saved, so value grows with fuel
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/host_callback.h"
#include "vumo/plugin.h"

namespace {

__attribute__((noinline)) uint64_t step(uint64_t x) { return x * 6364136223846793005ULL + 1; }

// A round trip through volatile memory: the optimiser can neither drop the
// work that made the value nor fold it away (assembly would be refused by the
// metering pass).
volatile uint64_t opaque_slot = 0;
uint64_t opaque(uint64_t x) {
  opaque_slot = x;
  return opaque_slot;
}

[[noreturn]] __attribute__((noinline)) void spin() {
  uint64_t x = 1;
  for (;;) {
    x = step(x);
    x = opaque(x);
  }
}

[[noreturn]] __attribute__((noinline)) void loop() {
  uint64_t x = 1;
  for (;;) {
    x = x * 6364136223846793005ULL + 1;
    x = opaque(x);
  }
}

__attribute__((noinline)) void crash() {
  volatile uint64_t* volatile nowhere = nullptr;
  *nowhere = 1;
}

constexpr uint64_t kStepsPerItem = 2000;
constexpr uint64_t kMaxItems = 1024;

void save(void* context, const void* operations, const uint64_t* items, uint64_t count) {
  vumo::HostCallback(context, operations).save_solution(items, count);
}

__attribute__((noinline)) void greedy(const vumo_challenges::knapsack::Challenge& challenge,
                                      void* context, const void* operations) {
  uint64_t items[kMaxItems];
  uint64_t count = 0;
  uint64_t weight = 0;
  uint64_t x = 1;
  for (uint64_t i = 0; i < challenge.num_items && count < kMaxItems; ++i) {
    for (uint64_t s = 0; s < kStepsPerItem; ++s) x = step(x);
    x = opaque(x);
    if (weight + challenge.weights[i] > challenge.max_weight) continue;
    weight += challenge.weights[i];
    items[count++] = i;
    save(context, operations, items, count);
  }
}

bool says(std::string_view text, std::string_view behaviour) {
  for (std::size_t i = 0; i + behaviour.size() <= text.size(); ++i) {
    if (text.substr(i, behaviour.size()) == behaviour) return true;
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge* challenge, void* callback_context, const void* callback_operations,
    vumo_hyperparameters_text* hyperparameters) {
#if defined(VUMO_METERED) && VUMO_METERED
  __vumo_record_host_callback(callback_operations);
#endif
  std::string_view text;
  if (hyperparameters->capacity != VUMO_TEXT_ABSENT) {
    text = std::string_view(reinterpret_cast<const char*>(hyperparameters->data),
                            hyperparameters->length);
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
  greedy(vumo::challenge_record<vumo_challenges::knapsack::Challenge>(challenge), callback_context,
         callback_operations);
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void help() {}
