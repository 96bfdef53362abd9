// The personality the unwind information of a plug-in names for its frames:
// the unwinder calls it for every frame while an exception unwinds, outside
// every metered call. Each CIE of .eh_frame must name the metering
// runtime's personality routine, which checks the exception's records
// before the C++ runtime's personality reads them, and must read it through
// a slot the loader makes read-only (PT_GNU_RELRO): a slot in writable data
// would let a metered write name the next personality the unwinder calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vumo::metering {

class ElfImage;

// Appends one violation per CIE that breaks the rule. `routine` is where
// the runtime's personality routine (recognised by its code) starts, if
// the plug-in has it.
void check_personality_slots(const ElfImage& image, std::optional<uint64_t> routine,
                             std::vector<std::string>& violations);

}  // namespace vumo::metering
