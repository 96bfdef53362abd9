// How an isolated call ended, and the names its report gives each ending.
// Header-only, so the sweep tools that read reports share the one list.
#pragma once

#include <cstddef>

namespace vumo_host {

enum class IsolatedOutcome {
  kOk,
  kError,
  kFuelExhausted,
  // The store guard stopped a metered write into the plug-in's counters:
  // the run is void.
  kCounterWriteStopped,
  // The runtime stopped a metered call of a host function entry_point was
  // not handed (a callback table the plug-in made itself): the run is void.
  kHostCallStopped,
  kCrashed,
  kTimeout,
  kKilled,
  // The host's allocator stopped a release or resize of something that is
  // not a live block of its own with that size and alignment (a forged
  // pointer, a double release): the run is void.
  kAllocatorStopped
};

// In the order of the enumeration.
inline constexpr const char* kIsolatedOutcomeNames[] = {
    "ok",      "error",   "fuel_exhausted", "counter_write_stopped", "host_call_stopped",
    "crashed", "timeout", "killed",         "allocator_stopped"};
static_assert(sizeof(kIsolatedOutcomeNames) / sizeof(kIsolatedOutcomeNames[0]) ==
                  static_cast<std::size_t>(IsolatedOutcome::kAllocatorStopped) + 1,
              "one name per outcome");

inline const char* outcome_name(IsolatedOutcome outcome) {
  return kIsolatedOutcomeNames[static_cast<std::size_t>(outcome)];
}

}  // namespace vumo_host
