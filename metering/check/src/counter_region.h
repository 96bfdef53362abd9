// The shared counters' region as the store guard relies on it. The pass
// checks metered writes against one region, __vumo_counters: its first
// bytes hold nothing, so one compare covers every write of up to that many
// bytes. In the built plug-in that is so only if the region is where the
// symbol says, the five exported counters lie at their offsets in it, and
// nothing else does: no other object, no initial value the loader writes,
// no word pointing into it that code could write through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "machine_code.h"

namespace vumo::metering {

struct CounterRegion {
  uint64_t start = 0;
  uint64_t end = 0;  // one past
  bool contains(uint64_t address) const { return address >= start && address < end; }
};

// Finds the region in the plug-in's symbol table and checks its layout,
// appending one violation per fault. Nothing when there is no such region
// (itself a violation).
std::optional<CounterRegion> check_counter_region(const ElfImage& image,
                                                  std::vector<std::string>& violations);

// Why metered code may not refer to the region as `instruction` does, or
// nothing: metered code names the region only as the store guard does, by
// the address of its start, which it compares addresses with.
std::optional<std::string> region_reference_problem(const Instruction& instruction,
                                                    const CounterRegion& region);

// Words of the plug-in holding an address inside the region: outside the
// GOT none may (code could write through them); in the GOT only the slots
// of the memory counters' own addresses (through which the accounting
// reaches them). Words holding the budget's and the signature's addresses
// are left to the rule that only the runtime's routines may touch those.
void check_words_into_region(const ElfImage& image, const CounterRegion& region,
                             const std::function<bool(uint64_t)>& in_got,
                             std::vector<std::string>& violations);

}  // namespace vumo::metering
