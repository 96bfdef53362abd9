// What every fuzz check shares: a failed property ends the process with a
// message (libFuzzer then keeps the input as a crash; a replay test fails),
// and a scope that must give back every block it took from the host's
// allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vumo/containers.h"

namespace vumo_fuzz {

// Writes "<target>: <what>" to standard error and aborts.
[[noreturn]] void check_failed(std::string_view target, std::string_view what);

inline void check(bool condition, std::string_view target, std::string_view what) {
  if (!condition) [[unlikely]] check_failed(target, what);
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

// Live blocks and bytes of the host allocator when constructed; verify()
// fails the check unless both are back where they were. Construct it before
// the values of the input exist and verify after they are gone.
class LiveBlocks {
 public:
  explicit LiveBlocks(std::string_view target);
  void verify() const;

 private:
  std::string_view target_;
  int64_t blocks_;
  int64_t bytes_;
};

}  // namespace vumo_fuzz
