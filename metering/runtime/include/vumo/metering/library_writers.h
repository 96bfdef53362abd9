/* The library routines metered code may call that write through a pointer
 * argument, and what they write there: the store guard of the pass checks
 * these bytes at each direct call, and the checker proves each call of an
 * import among them is reached only past that check. One list, read by both. */
#ifndef VUMO_METERING_LIBRARY_WRITERS_H
#define VUMO_METERING_LIBRARY_WRITERS_H

#ifdef __cplusplus
#include <cstdint>
#include <string_view>

#include "vumo/metering/contract.h"

namespace vumo::metering {

/* A malloc-style allocator given a block to resize or release writes its
 * chunk header before the block and its list links at its start. The reach
 * is kept to that, so that a block at the start of a mapping right after the
 * plug-in's is not taken for a write into the counters. (The C++ runtime's
 * exception entry points, which write a record before the thrown object,
 * are reached only through the metering runtime's routines, which check
 * that the object is a live exception they handed out.) */
inline constexpr uint64_t kAllocatorHeader = 16;
inline constexpr uint64_t kObjectStart = 32;

/* One pointer argument a routine writes through: `bytes` from the pointer and
 * `before` bytes before it, or, when `length` is 0 or more, as many bytes
 * from the pointer as that argument names. */
struct LibraryWriter {
  std::string_view name;
  bool prefix; /* every routine whose name starts with `name` */
  unsigned pointer;
  uint64_t bytes;
  int length;
  uint64_t before;
};

inline constexpr LibraryWriter kLibraryWriters[] = {
    /* The copies and fills: destination and length. */
    {"memcpy", false, 0, 0, 2, 0},
    {"memmove", false, 0, 0, 2, 0},
    {"memset", false, 0, 0, 2, 0},
    /* libm's results through a pointer: int, or one value of the routine's type. */
    {"frexp", false, 1, 4, -1, 0},
    {"frexpf", false, 1, 4, -1, 0},
    {"frexpl", false, 1, 4, -1, 0},
    {"modf", false, 1, 8, -1, 0},
    {"modff", false, 1, 4, -1, 0},
    {"modfl", false, 1, 16, -1, 0},
    {"sincos", false, 1, 8, -1, 0},
    {"sincos", false, 2, 8, -1, 0},
    {"sincosf", false, 1, 4, -1, 0},
    {"sincosf", false, 2, 4, -1, 0},
    {"sincosl", false, 1, 16, -1, 0},
    {"sincosl", false, 2, 16, -1, 0},
    /* Function-local statics: the guard word. */
    {"__cxa_guard_", true, 0, 8, -1, 0},
    /* Blocks with a header the allocator writes in front of them. */
    {names::realloc, false, 0, kObjectStart, -1, kAllocatorHeader},
    {names::dealloc, false, 0, kObjectStart, -1, kAllocatorHeader},
};

inline constexpr bool writes_through(const LibraryWriter& writer, std::string_view routine) {
  return writer.prefix ? routine.starts_with(writer.name) : routine == writer.name;
}

}  // namespace vumo::metering
#endif

#endif
