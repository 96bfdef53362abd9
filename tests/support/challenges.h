// Challenges as tests hand them to a plug-in's entry_point.
#pragma once

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/plugin.h"

namespace vumo_testing {

// The boundary handle of `challenge`: host and plug-in are built from the
// same headers, so the record crosses as it is.
inline const vumo_challenge* challenge_handle(const vumo_challenges::knapsack::Challenge& challenge) {
  return reinterpret_cast<const vumo_challenge*>(&challenge);
}

// An empty challenge, for calls whose algorithm reads none of it.
inline const vumo_challenges::knapsack::Challenge& empty_challenge() {
  static const vumo_challenges::knapsack::Challenge challenge;
  return challenge;
}

inline const vumo_challenge* empty_challenge_handle() { return challenge_handle(empty_challenge()); }

// A test plug-in's own command record, passed where entry_point takes the
// challenge: the probe and workloads plug-ins read their command from there.
template <class Command>
const vumo_challenge* command_handle(const Command& command) {
  return reinterpret_cast<const vumo_challenge*>(&command);
}

}  // namespace vumo_testing
