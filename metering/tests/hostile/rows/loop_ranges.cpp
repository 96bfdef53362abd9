// Counted loops whose writes into the heap the store guard checks once per
// loop, over the loop's whole range: counting up and down, a pointer walking
// an array, a step known only at run time, a 32-bit index, vector stores,
// writes of two sizes in one loop, a narrow counter that wraps on purpose,
// and narrow counters widened to the index (a 32-bit one carried across an
// outer loop, a 16-bit one that wraps inside the loop). Each result is read
// back by a second loop; a wrong one traps.
#include <stddef.h>

#include "row_entry_point.h"

namespace {

constexpr uint64_t kLength = 1000;

__attribute__((noinline)) void expect(uint64_t got, uint64_t want) {
  if (got != want) __builtin_trap();
}

__attribute__((noinline)) uint64_t sum(const uint64_t* values, uint64_t n) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) total += values[i] * (i + 1);
  return total;
}

}  // namespace

uint64_t run_row(uint64_t input) {
  auto* values = static_cast<uint64_t*>(vumo_alloc(kLength * sizeof(uint64_t), 8));
  auto* bytes = static_cast<uint8_t*>(vumo_alloc(kLength, 1));
  const uint64_t n = kLength - input;  // 993, unknown to the optimiser
  uint64_t want = 0;

  for (uint64_t i = 0; i < n; ++i) values[i] = i ^ input;
  want = 0;
  for (uint64_t i = 0; i < n; ++i) want += (i ^ input) * (i + 1);
  expect(sum(values, n), want);

  for (uint64_t i = n; i > 0; --i) values[i - 1] = i * 3;
  want = 0;
  for (uint64_t i = 0; i < n; ++i) want += (i + 1) * 3 * (i + 1);
  expect(sum(values, n), want);

  for (uint64_t* at = values; at != values + n; ++at) *at = static_cast<uint64_t>(at - values) + 5;
  want = 0;
  for (uint64_t i = 0; i < n; ++i) want += (i + 5) * (i + 1);
  expect(sum(values, n), want);

  const uint64_t step = input % 5 + 2;  // 4
  for (uint64_t i = 0; i < n; ++i) values[i] = 0;
  for (uint64_t i = 1; i < n; i += step) values[i] = i;
  want = 0;
  for (uint64_t i = 1; i < n; i += step) want += i * (i + 1);
  expect(sum(values, n), want);

  const int32_t count = static_cast<int32_t>(n);
  for (int32_t i = 0; i < count; ++i) values[i] = static_cast<uint64_t>(i) * 7;
  want = 0;
  for (uint64_t i = 0; i < n; ++i) want += i * 7 * (i + 1);
  expect(sum(values, n), want);

  for (uint64_t i = 0; i < n; ++i) {
    values[i] = i + input;
    bytes[i] = static_cast<uint8_t>(i);
  }
  want = 0;
  uint64_t bytes_want = 0, bytes_got = 0;
  for (uint64_t i = 0; i < n; ++i) {
    want += (i + input) * (i + 1);
    bytes_want += static_cast<uint8_t>(i);
    bytes_got += bytes[i];
  }
  expect(sum(values, n), want);
  expect(bytes_got, bytes_want);

  // 200 writes from 100 up, round past 255 to 43.
  uint8_t slot = static_cast<uint8_t>(93 + input);
  for (uint8_t k = slot; k != static_cast<uint8_t>(slot + 200); ++k) bytes[k] = k;
  uint64_t wrapped = 0;
  for (uint64_t k = 0; k < 256; ++k) wrapped += bytes[k];
  uint64_t wrapped_want = 0;
  for (uint64_t k = 0; k < 256; ++k) {
    const bool written = static_cast<uint8_t>(k - 100) < 200;
    wrapped_want += written ? k : (k < n ? static_cast<uint8_t>(k) : 0);
  }
  expect(wrapped, wrapped_want);

  // Pairs listed through a 32-bit count carried across an outer loop and
  // widened to the index, as a list of pairs is built: every inner loop's
  // range is checked before it once the count is known not to wrap there.
  uint32_t listed = 0;
  const uint32_t rows = static_cast<uint32_t>(input) + 30;  // 37
  for (uint32_t a = 0; a < rows; ++a)
    for (uint32_t b = a + 1; b < rows; ++b) values[listed++] = a * 100 + b;
  expect(listed, uint64_t{rows} * (rows - 1) / 2);
  uint64_t pairs_got = 0, pairs_want = 0;
  for (uint64_t i = 0; i < listed; ++i) pairs_got += values[i] * (i + 1);
  uint64_t position = 0;
  for (uint64_t a = 0; a < rows; ++a)
    for (uint64_t b = a + 1; b < rows; ++b) pairs_want += (a * 100 + b) * ++position;
  expect(pairs_got, pairs_want);

  // A 16-bit counter that wraps inside the loop (from 2^16 - 3 on), widened
  // to the index: the range is not the loop's, so each write is checked.
  auto* ring = static_cast<uint8_t*>(vumo_alloc_zeroed(65536, 1));
  uint16_t around = static_cast<uint16_t>(65540 - input);  // 65533
  const uint64_t turns = input + 3;                        // 10
  for (uint64_t i = 0; i < turns; ++i) ring[around++] = static_cast<uint8_t>(i + 1);
  uint64_t ring_got = 0;
  for (uint64_t k = 0; k < 65536; ++k) ring_got += ring[k] * (k % 7 + 1);
  uint64_t ring_want = 0;
  for (uint64_t i = 0; i < 10; ++i) ring_want += (i + 1) * ((65533 + i) % 65536 % 7 + 1);
  expect(ring_got, ring_want);
  vumo_dealloc(ring, 65536, 1);

  const uint64_t result = sum(values, n);
  vumo_dealloc(bytes, kLength, 1);
  vumo_dealloc(values, kLength * sizeof(uint64_t), 8);
  return result;
}
