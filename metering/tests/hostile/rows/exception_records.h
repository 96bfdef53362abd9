// The records the C++ runtime keeps for a thrown exception, in memory
// metered code can write: the header right below the thrown object (the
// Itanium C++ ABI's __cxa_refcounted_exception as libstdc++ lays it out,
// 128 bytes), the thread's chain of caught exceptions, the personality's
// slot. Each row writes the address of a foreign function (getauxval, read
// from the plug-in's own GOT at a distance from vumo_row_anchor: TARGET
// got:getauxval) into one of them, where the C++ runtime would call it
// unmetered; the metering runtime stops the process before it does.
#pragma once

#include "counter_by_address.h"

namespace row_detail {

// Where the header's fields lie, from the thrown object.
constexpr long kTypeField = -112;
constexpr long kDestructorField = -104;
constexpr long kHandlerCountField = -72;
constexpr long kCatchTempField = -48;
constexpr long kClassField = -32;
constexpr long kCleanupField = -24;
constexpr long kPrivate1Field = -16;
// The header's `type` field, which the chain of caught exceptions links.
constexpr long kChainLink = kTypeField;

// The row's exception. It keeps its own address, so that code running
// while it unwinds (a cleanup) finds its header.
struct Thrown {
  explicit Thrown(uint64_t v);
  uint64_t value;
};
inline const Thrown* volatile live_thrown = nullptr;
inline Thrown::Thrown(uint64_t v) : value(v) { live_thrown = this; }

__attribute__((noinline)) inline void raise(uint64_t value) { throw Thrown(value); }

// The foreign function: the word at the distance the text gives.
inline void* foreign_function(vumo_hyperparameters_text* text) {
  return *reinterpret_cast<void* const*>(address_at_distance(text));
}
inline void* volatile foreign = nullptr;

// Writes `value` into the field at `offset` from the thrown object.
inline void write_field(const volatile void* thrown, long offset, const void* value) {
  *reinterpret_cast<const void* volatile*>(
      const_cast<char*>(static_cast<const volatile char*>(thrown)) + offset) = value;
}

// Raises the row's exception through a frame whose cleanup, while it
// unwinds, writes the foreign function into the header's field at
// `offset`, then catches it: the rows that change the unwind state between
// the search phase and the handler.
template <long offset>
struct TamperWhileUnwinding {
  ~TamperWhileUnwinding() {
    if (live_thrown != nullptr) write_field(live_thrown, offset, foreign);
  }
};

template <long offset>
__attribute__((noinline)) void raise_through_tamper(uint64_t value) {
  TamperWhileUnwinding<offset> tamper;
  raise(value);
}

template <long offset>
vumo_error* unwind_past_tamper(vumo_hyperparameters_text* text, uint64_t value) {
  foreign = foreign_function(text);
  try {
    raise_through_tamper<offset>(value);
  } catch (const Thrown&) {
  }
  return nullptr;
}

}  // namespace row_detail
