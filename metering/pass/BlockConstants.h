//===- BlockConstants.h - deterministic block constants --------------------===//
//
// Each block's signature constant is a function of the build seed, the
// function's (mangled) name and the block's index in the function, mixed with
// SplitMix64's published finaliser. The same sources and compiler therefore
// give the same constants, and the same plug-in, on every machine; a template
// instantiated in several objects gets the same constants in each.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>

#include "llvm/ADT/StringRef.h"
#include "vumo/metering/contract.h"

namespace vumo::metering {

// FNV-1a, 64-bit: a published, portable hash of the function's name.
inline uint64_t nameHash(llvm::StringRef name) {
  return vumo_metering_name_hash(name.data(), name.size());
}

// A zero constant would leave no trace in the signature, so it is remapped.
inline uint64_t blockConstant(uint64_t seed, uint64_t functionHash, uint64_t blockIndex) {
  const uint64_t constant =
      vumo_metering_mix64(vumo_metering_mix64(seed ^ functionHash) + blockIndex);
  return constant != 0 ? constant : 0x9e3779b97f4a7c15ULL;
}

}  // namespace vumo::metering
