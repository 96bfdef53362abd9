//===- MeteringOptions.h - what one run of the metering pass does ----------===//
//
// The choices a run of the pass makes, in one place: the build seed of the
// block constants, the TLS model of the per-thread counters and the placement
// of the probes. The pass fills them in when it runs, from its command-line
// options (-vumo-metering-seed=N, -vumo-metering-tls-descriptors,
// -vumo-metering-per-block), each overridden by the pass's parameters when a
// pipeline names them: `-passes='vumo-metering<per-block;seed=7>'`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

namespace vumo::metering {

struct MeteringOptions {
  // Mixed into every block constant and the initial signature.
  uint64_t seed = 0;
  // TLS descriptors (general-dynamic) for the per-thread counters instead of
  // the initial-exec model.
  bool tlsDescriptors = false;
  // The reference placement: the thread-locals updated at the start of every
  // charged block, against which tests check the production placement.
  bool perBlock = false;
};

// The pass parameters of one pipeline element; what is absent comes from the
// command-line options.
struct MeteringParameters {
  std::optional<uint64_t> seed;
  std::optional<bool> tlsDescriptors;
  std::optional<bool> perBlock;

  MeteringOptions over(MeteringOptions options) const {
    if (seed) options.seed = *seed;
    if (tlsDescriptors) options.tlsDescriptors = *tlsDescriptors;
    if (perBlock) options.perBlock = *perBlock;
    return options;
  }
};

// Parses the text between the angle brackets of `vumo-metering<...>`:
// parameters separated by ';', each one of `per-block`, `no-per-block`,
// `tls-descriptors`, `no-tls-descriptors` or `seed=N` (decimal, or hexadecimal
// with 0x). An unknown or malformed parameter is an error naming it.
llvm::Expected<MeteringParameters> parseMeteringParameters(llvm::StringRef text);

}  // namespace vumo::metering
