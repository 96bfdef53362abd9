// What every fuzz check shares: a failed property ends the process with a
// message (libFuzzer then keeps the input as a crash; a replay test fails),
// and a scope that must give back every block it took from the host's
// allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/support/leak_check.h"
#include "vumo/containers.h"

namespace vumo_fuzz {

// Writes "<target>: <what>" to standard error and aborts.
[[noreturn]] void check_failed(std::string_view target, std::string_view what);

inline void check(bool condition, std::string_view target, std::string_view what) {
  if (!condition) [[unlikely]]
    check_failed(target, what);
}

// The input bytes as text; no copy.
inline std::string_view as_text(const uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

inline std::string_view view(const vumo::String& text) {
  return std::string_view(text.data(), text.size());
}

// The tests' leak check (tests/support/leak_check.h) as a fuzz check:
// verify() fails the check, naming what is still held, unless the host
// allocator's live blocks and bytes are back where they were at
// construction. Construct it before the values of the input exist and verify
// after they are gone.
class LiveBlocks {
 public:
  explicit LiveBlocks(std::string_view target) : target_(target) {}
  void verify() const;

 private:
  std::string_view target_;
  vumo_testing::LiveBlocks blocks_;
};

}  // namespace vumo_fuzz
