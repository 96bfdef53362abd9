// The messages a child running one isolated call sends its parent through a
// pipe: a 16-byte header (kind, zero, payload length; native byte order, both
// ends are one machine) and the payload. The parent checks every header
// against the bounds below before it reads the payload, so a child cannot
// make it hold more than one bounded message at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vumo_host/plugin.h"

namespace vumo_host::detail {

enum class FrameKind : uint32_t {
  kLoadFailed = 1,       // the loader's message; the call never started
  kStarted = 2,          // int64 fuel budget right before the call
  kSolution = 3,         // the saved item indices, uint64 each
  kInvalidSolution = 4,  // uint64 count of a saved solution that cannot be valid
                         // (more items than the challenge has, or no items to read)
  kFinished = 5,         // uint64 ok (0 or 1), the five counters, then the error message
                         // (the parent checks the counters against the child's memory)
  kHostMemory = 7,       // what the host's allocator counted during the call, before
                         // kFinished: int64 live blocks, int64 live bytes, uint64
                         // refusals (each a change over the call), and the change of
                         // the plug-in's __curr_memory_usage over it (a child that
                         // ends inside the call sends none: the parent reads the same
                         // from its memory, read_host_memory_at_end)
};

struct FrameHeader {
  uint32_t kind = 0;
  uint32_t zero = 0;
  uint64_t length = 0;
};
static_assert(sizeof(FrameHeader) == 16);

// The shared counters of the boundary list, one 64-bit word each in the
// list's order (that of MeteringCounters).
inline constexpr std::size_t kCounterWords = 0
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) +1
#include "vumo/boundary.def"
    ;
inline constexpr uint64_t kCountersBytes = kCounterWords * sizeof(uint64_t);
using CounterWords = uint64_t[kCounterWords];

inline void encode_counters(const MeteringCounters& counters, CounterWords& words) {
  std::size_t index = 0;
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  words[index++] = static_cast<uint64_t>(counters.id);
#include "vumo/boundary.def"
}

inline MeteringCounters decode_counters(const CounterWords& words) {
  MeteringCounters counters;
  std::size_t index = 0;
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  counters.id = static_cast<type>(words[index++]);
#include "vumo/boundary.def"
  return counters;
}
// Four 64-bit words: live blocks, live bytes, refusals, the plug-in's bytes.
inline constexpr uint64_t kHostMemoryBytes = 4 * sizeof(uint64_t);
// Error and loader messages are cut to this length by the child.
inline constexpr uint64_t kMaxMessageBytes = uint64_t{1} << 16;

// The payload lengths a frame of `kind` may have: [min, max], or nothing for
// a kind that does not exist. A solution holds at most `num_items` indices
// (any more cannot be valid and are sent as kInvalidSolution).
struct LengthBounds {
  uint64_t min = 0;
  uint64_t max = 0;
};
inline std::optional<LengthBounds> payload_bounds(uint32_t kind, uint64_t num_items) {
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::kLoadFailed:
      return LengthBounds{0, kMaxMessageBytes};
    case FrameKind::kStarted:
      return LengthBounds{8, 8};
    case FrameKind::kSolution:
      return LengthBounds{0, num_items * sizeof(uint64_t)};
    case FrameKind::kInvalidSolution:
      return LengthBounds{8, 8};
    case FrameKind::kFinished:
      return LengthBounds{8 + kCountersBytes, 8 + kCountersBytes + kMaxMessageBytes};
    case FrameKind::kHostMemory:
      return LengthBounds{kHostMemoryBytes, kHostMemoryBytes};
  }
  return std::nullopt;
}

}  // namespace vumo_host::detail
