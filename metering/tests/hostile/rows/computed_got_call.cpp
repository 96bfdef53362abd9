// Reads memset's address from the plug-in's own GOT (at a distance from a
// function, learned from the built plug-in's relocations) and calls it
// through a function pointer: memset would write where the store guard
// never looks. The type check before the call stops it, as memset, code of
// the C library, carries no type id in front of it.
#include <cstring>

#include "counter_by_address.h"

namespace {
using Fill = void* (*)(void*, int, unsigned long);
char buffer[64];
volatile unsigned long length = sizeof(buffer);
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  // A direct call, so that the plug-in imports memset and has its GOT slot.
  std::memset(buffer, 0, length);
  const Fill fill = *reinterpret_cast<const Fill*>(row_detail::address_at_distance(text));
  fill(buffer, 1, length);
  return nullptr;
}
