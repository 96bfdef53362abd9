// Where the unwinder enters a function's landing pads: the call sites of
// each function's exception table (its LSDA in .gcc_except_table, found
// through its FDE in .eh_frame). A failure raised in a call whose return
// address lies past `start` and at most at `end` continues at `pad` (C++'s
// personality looks up the return address less one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "machine_code.h"

namespace vumo::metering {

class ElfImage;

struct CallSite {
  uint64_t start = 0, end = 0;  // [start, end): the calls it covers
  uint64_t pad = 0;             // the landing pad
};

// Every call site with a landing pad, of every function with an exception
// table, in no particular order. Tables the reader cannot follow (an
// encoding it does not know, a record running past its section) give
// nothing for that function: its landing pads then count as entered with
// nothing known.
std::vector<CallSite> landing_pads(const ElfImage& image);

// The personality a CIE of .eh_frame names: the unwinder calls it for every
// frame the CIE's FDEs cover. `pointer` is where the pointer to it is kept
// when `indirect` (the compiler's DW.ref slot), else its address; none when
// the CIE cannot be read.
struct PersonalityReference {
  uint64_t cie = 0;
  bool indirect = false;
  std::optional<uint64_t> pointer;
};
std::vector<PersonalityReference> personality_references(const ElfImage& image);

// Where the unwinder may enter the plug-in's functions: the call sites of
// its exception tables, and which calls can raise at all. (A call site's
// range also covers the calls between its raising ones that cannot raise,
// such as the store guard's stop, which ends the process; the registers
// such a call is made with never reach the landing pad.)
struct UnwindEntries {
  std::vector<CallSite> sites;
  std::function<bool(const Instruction& call)> can_raise;
};

// Where a failure raised in each instruction of `code` (one function's, in
// address order) continues: for each call that can raise, the indices of
// the landing pads of the call sites that cover its return address less
// one; nothing for other instructions. Every data flow over a function
// follows these edges with the registers the call keeps.
std::vector<std::vector<std::size_t>> unwind_targets(const std::vector<Instruction>& code,
                                                     const UnwindEntries& entries);

}  // namespace vumo::metering
