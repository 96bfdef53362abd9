// The Solution text form, in three layers: standard base64 (with '='
// padding) of a zlib stream (RFC 1950, deflate) of the binary layout
//
//   u64 count, then count u64 item indices, all little-endian.
//
// Reading peels the layers in that order and refuses anything that does not
// fit exactly: bad base64, a corrupt or truncated stream, a payload shorter or
// longer than its count says, or bytes after the end of the stream. The
// inflated size is bounded before anything is allocated for it.
//
// zlib is a plain-build dependency only, so this codec is its own library and
// never reaches a plug-in.
#pragma once

#include <string_view>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/containers.h"
#include "vumo/error.h"

namespace vumo_challenges::knapsack {

// The largest binary payload a Solution text may inflate to (1 GiB, that is
// 134217727 items).
inline constexpr std::size_t kMaxSolutionPayloadBytes = std::size_t{1} << 30;

vumo::Result<Solution> read_solution_text(std::string_view text);
vumo::String write_solution_text(const Solution& solution);

}  // namespace vumo_challenges::knapsack
