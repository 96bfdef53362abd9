// The host's callable as entry_point hands it to an algorithm: the host's
// context address and its table of operations, borrowed for the call.
//
// For the knapsack challenge the table is vumo_knapsack_callback_operations
// (vumo/plugin.h), and save_solution() hands a solution to the host. A host
// may pass no table, or a shorter one from before an operation was added:
// saving is then a no-op, so every algorithm runs under every host.
//
// In a metered plug-in a call through a pointer reaches only functions of the
// plug-in, so the host's save_solution is called through the metering
// runtime, which calls it only when entry_point recorded it from the table
// the host handed over (vumo-binary's run_entry_point does).
//
// Calls into the host are noexcept: whatever the host's code throws ends the
// process (std::terminate, then abort) instead of unwinding into the
// algorithm, where entry_point would take it for a failure of the library and
// contain it.
#pragma once

#include <cstdint>

#include "vumo/plugin.h"

#if defined(VUMO_METERED) && VUMO_METERED
// Hidden: the runtime is linked into the same plug-in, so the calls are direct.
extern "C" {
__attribute__((visibility("hidden"))) void __vumo_record_host_callback(const void* operations);
__attribute__((visibility("hidden"))) void __vumo_save_solution(void* context,
                                                                const void* operations,
                                                                const uint64_t* items,
                                                                uint64_t count);
}
#endif

namespace vumo {

class HostCallback {
 public:
  constexpr HostCallback() noexcept = default;
  constexpr HostCallback(void* context, const void* operations) noexcept
      : context_(context), operations_(operations) {}

  constexpr void* context() const noexcept { return context_; }
  constexpr const void* operations() const noexcept { return operations_; }

  // Hands `count` item indices at `items` to the host, which copies them
  // before returning. A no-op when the host's table lacks the operation.
  void save_solution(const uint64_t* items, uint64_t count) const noexcept {
#if defined(VUMO_METERED) && VUMO_METERED
    __vumo_save_solution(context_, operations_, items, count);
#else
    const vumo_knapsack_save_solution_function save = vumo_knapsack_save_operation(
        static_cast<const vumo_knapsack_callback_operations*>(operations_));
    if (save != nullptr) save(context_, items, count);
#endif
  }

  // The same for a solution record with an `items` vector, for example
  // vumo_challenges::knapsack::Solution.
  template <class S>
  void save_solution(const S& solution) const noexcept {
    save_solution(solution.items.data(), solution.items.size());
  }

 private:
  void* context_ = nullptr;
  const void* operations_ = nullptr;
};

}  // namespace vumo
