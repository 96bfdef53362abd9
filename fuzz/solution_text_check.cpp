#include <cstring>

#include "fuzz/check_support.h"
#include "fuzz/checks.h"
#include "vumo-challenges/src/knapsack/solution_text.h"

namespace vumo_fuzz {
namespace {

namespace knapsack = vumo_challenges::knapsack;

constexpr std::string_view kTarget = "solution_text";

// Writes `solution`, reads it back and writes again: the same record and the
// same text. Returns the text.
vumo::String check_round_trip(const knapsack::Solution& solution) {
  const vumo::String written = knapsack::write_solution_text(solution);
  vumo::Result<knapsack::Solution> again = knapsack::read_solution_text(view(written));
  check(again.ok(), kTarget, "a written Solution does not read back");
  check(again.value() == solution, kTarget, "a written Solution reads back different");
  check(knapsack::write_solution_text(again.value()) == written, kTarget,
        "writing the same Solution twice gives different text");
  return written;
}

}  // namespace

void check_solution_text(const uint8_t* data, std::size_t size) {
  const LiveBlocks live(kTarget);
  {
    vumo::Result<knapsack::Solution> solution = knapsack::read_solution_text(as_text(data, size));
    if (!solution) {
      check(contains(solution.error().message(),
                     "a base64 encoded, compressed, binary-serialised Solution"),
            kTarget, "a refusal does not name the form it expected");
    } else {
      check_round_trip(solution.value());
    }

    // The same bytes as a Solution of their own: whole little-endian words.
    knapsack::Solution raw;
    raw.items.resize(size / sizeof(uint64_t));
    for (std::size_t i = 0; i < raw.items.size(); ++i) {
      uint64_t item = 0;
      for (int b = 7; b >= 0; --b) item = (item << 8) | data[i * sizeof(uint64_t) + b];
      raw.items[i] = item;
    }
    check_round_trip(raw);
  }
  live.verify();
}

}  // namespace vumo_fuzz
