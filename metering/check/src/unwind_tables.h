// Where the unwinder enters a function's landing pads: the call sites of
// each function's exception table (its LSDA in .gcc_except_table, found
// through its FDE in .eh_frame). A failure raised in a call whose return
// address lies past `start` and at most at `end` continues at `pad` (C++'s
// personality looks up the return address less one).
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace vumo::metering
