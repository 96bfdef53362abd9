// Challenges as tests hand them to a plug-in's entry_point.
#pragma once

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/plugin.h"

namespace vumo_testing {

// The boundary handle of a challenge record (vumo/plugin.h).
using vumo::challenge_handle;

// An empty challenge, for calls whose algorithm reads none of it.
inline const vumo_challenges::knapsack::Challenge& empty_challenge() {
  static const vumo_challenges::knapsack::Challenge challenge;
  return challenge;
}

inline const vumo_challenge* empty_challenge_handle() {
  return challenge_handle(empty_challenge());
}

// A test plug-in's own command record, passed where entry_point takes the
// challenge: the probe and workloads plug-ins read their command from there.
template <class Command>
const vumo_challenge* command_handle(const Command& command) {
  return vumo::challenge_handle(command);
}

}  // namespace vumo_testing
