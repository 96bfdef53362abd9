// The C library's byte-string primitives whose work grows with their length
// (memchr, memcmp, bcmp, strlen), defined inside every metered plug-in.
// vumo_add_metered_plugin() compiles this file into each plug-in like any of
// its own sources, so the calls metered code makes to them (std::string_view's
// find and compare, char_traits::length, the compiler's memcmp-to-bcmp
// rewrite) bind to these hidden definitions instead of the C library's, and
// their loops are charged like any other metered loop. They are not exported,
// and vumo-check-plugin refuses a plug-in that still imports them.
// memcpy, memmove and memset stay imports: the compiler emits them for
// aggregates and loops, priced at each call site.
//
// Each works a 64-bit word at a time where that is simple and stays inside
// the bytes it may read: fewer iterations are faster and cost less fuel.
//
// `no_builtin` keeps the compiler from recognising these loops as the very
// functions they implement (a call of itself); it also keeps them out of
// line. `used` keeps each definition through link-time optimisation even
// before anything calls it, so that a call the link-time optimiser creates
// (memcmp rewritten to bcmp) binds to it rather than becoming an import.
//
// VUMO_BYTE_STRING_NAME lets a test compile this same source under other
// names, beside the C library's.
#include <cstddef>
#include <cstdint>

#ifndef VUMO_BYTE_STRING_NAME
#define VUMO_BYTE_STRING_NAME(name) name
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUMO_BYTE_STRINGS_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VUMO_BYTE_STRINGS_ADDRESS_SANITIZED 1
#endif

#define VUMO_BYTE_STRING_FUNCTION extern "C" __attribute__((visibility("hidden"), used, no_builtin))

namespace {

// A word read from any address: one plain load, no alignment assumed.
typedef uint64_t __attribute__((may_alias, aligned(1))) UnalignedWord;
// A word read from an address that is a multiple of 8.
typedef uint64_t __attribute__((may_alias)) AlignedWord;

constexpr uint64_t kLowBits = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t load_word(const unsigned char* p) {
  return *reinterpret_cast<const UnalignedWord*>(p);
}

// The high bit of each zero byte of `word` is set, and possibly of bytes
// above the lowest zero byte (a borrow runs on from it); the lowest set bit
// always marks the lowest zero byte exactly. Little-endian: byte 0 is the
// lowest.
inline uint64_t zero_bytes(uint64_t word) { return (word - kLowBits) & ~word & kHighBits; }

// The index of the lowest byte marked in a non-zero mask of high bits.
inline size_t lowest_marked_byte(uint64_t mask) {
  return static_cast<size_t>(__builtin_ctzll(mask)) >> 3;
}

}  // namespace

VUMO_BYTE_STRING_FUNCTION void* VUMO_BYTE_STRING_NAME(memchr)(const void* s, int c, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(s);
  const unsigned char byte = static_cast<unsigned char>(c);
  const uint64_t pattern = kLowBits * byte;
  for (; n >= 8; p += 8, n -= 8) {
    const uint64_t found = zero_bytes(load_word(p) ^ pattern);
    if (found != 0) return const_cast<unsigned char*>(p + lowest_marked_byte(found));
  }
  for (; n != 0; ++p, --n)
    if (*p == byte) return const_cast<unsigned char*>(p);
  return nullptr;
}

VUMO_BYTE_STRING_FUNCTION int VUMO_BYTE_STRING_NAME(memcmp)(const void* a, const void* b,
                                                            size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (; n >= 8; p += 8, q += 8, n -= 8) {
    const uint64_t differ = load_word(p) ^ load_word(q);
    if (differ != 0) {
      const size_t i = static_cast<size_t>(__builtin_ctzll(differ)) >> 3;
      return static_cast<int>(p[i]) - static_cast<int>(q[i]);
    }
  }
  for (; n != 0; ++p, ++q, --n)
    if (*p != *q) return static_cast<int>(*p) - static_cast<int>(*q);
  return 0;
}

// Zero when the blocks are equal, non-zero otherwise (no order).
VUMO_BYTE_STRING_FUNCTION int VUMO_BYTE_STRING_NAME(bcmp)(const void* a, const void* b, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (; n >= 8; p += 8, q += 8, n -= 8)
    if (load_word(p) != load_word(q)) return 1;
  for (; n != 0; ++p, ++q, --n)
    if (*p != *q) return 1;
  return 0;
}

VUMO_BYTE_STRING_FUNCTION size_t VUMO_BYTE_STRING_NAME(strlen)(const char* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
#ifndef VUMO_BYTE_STRINGS_ADDRESS_SANITIZED
  // Byte by byte up to a multiple of 8, then whole aligned words: an
  // aligned word never crosses into another page, so reading the bytes of
  // the terminator's word that follow it cannot fault. AddressSanitizer
  // would report those bytes, so its builds read byte by byte throughout.
  for (; reinterpret_cast<uintptr_t>(p) % 8 != 0; ++p)
    if (*p == 0) return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s));
  for (;; p += 8) {
    const uint64_t found = zero_bytes(*reinterpret_cast<const AlignedWord*>(p));
    if (found != 0)
      return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s)) +
             lowest_marked_byte(found);
  }
#else
  while (*p != 0) ++p;
  return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s));
#endif
}
