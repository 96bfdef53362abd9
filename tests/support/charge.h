// What calls charged a plug-in: the fuel they took from the budget and the
// constants they folded into the signature, between two readings of its
// meters.
#pragma once

#include <cstdint>
#include <ostream>

#include "vumo_host/plugin.h"

namespace vumo_testing {

struct Charge {
  int64_t fuel;
  uint64_t signature;
  bool operator==(const Charge&) const = default;
};

inline void PrintTo(const Charge& charge, std::ostream* out) {
  *out << "{fuel " << charge.fuel << ", signature " << charge.signature << "}";
}

// What `call(plugin)` charged `plugin`.
template <class Call>
Charge charge_of(const vumo_host::Plugin& plugin, Call call) {
  const vumo_host::MeteringCounters before = plugin.counters();
  call(plugin);
  const vumo_host::MeteringCounters after = plugin.counters();
  return {before.fuel_remaining - after.fuel_remaining,
          before.runtime_signature ^ after.runtime_signature};
}

}  // namespace vumo_testing
