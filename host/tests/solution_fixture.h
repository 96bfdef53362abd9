// A small hand-made challenge and the solutions the saver test plug-in is
// told to save on it, with what the host must make of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_host_testing {

// Four items of weights 1..4 and values 10..40; items 0 and 1 together earn
// 5 more; at most weight 5.
inline vumo_challenges::knapsack::Challenge small_challenge() {
  vumo_challenges::knapsack::Challenge challenge;
  challenge.num_items = 4;
  for (uint32_t i = 0; i < 4; ++i) {
    challenge.weights.push_back(i + 1);
    challenge.values.push_back(10 * (i + 1));
    challenge.pair_values.emplace_back(4, 0);
  }
  challenge.pair_values[0][1] = challenge.pair_values[1][0] = 5;
  challenge.max_weight = 5;
  return challenge;
}

// Saved in this order: 35, too heavy, 50, 50 again (the first 50 stays),
// a repeated item, an index out of range.
inline const char kSavedLists[] = "[[0, 1], [2, 3], [1, 2], [0, 3], [0, 0], [9]]";
inline constexpr uint64_t kSavedCount = 6;
inline constexpr uint64_t kInvalidCount = 3;
inline constexpr uint32_t kBestValue = 50;
inline const std::vector<uint64_t> kBestItems = {1, 2};

// The saver's hyperparameters: save kSavedLists, then end as `then` says.
inline std::string saver_text(const std::string& then, const std::string& extra = "") {
  return std::string("{\"solutions\": ") + kSavedLists + ", \"then\": \"" + then + "\"" + extra +
         "}";
}

}  // namespace vumo_host_testing
