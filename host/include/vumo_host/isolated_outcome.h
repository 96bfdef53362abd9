// How an isolated call ended, and the names its report gives each ending.
// Header-only, so the sweep tools that read reports share the one list.
#pragma once

#include <cstddef>

namespace vumo_host {

enum class IsolatedOutcome { kOk, kError, kFuelExhausted, kCrashed, kTimeout, kKilled };

// In the order of the enumeration.
inline constexpr const char* kIsolatedOutcomeNames[] = {"ok",      "error",   "fuel_exhausted",
                                                        "crashed", "timeout", "killed"};

inline const char* outcome_name(IsolatedOutcome outcome) {
  return kIsolatedOutcomeNames[static_cast<std::size_t>(outcome)];
}

}  // namespace vumo_host
