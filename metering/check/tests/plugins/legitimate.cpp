// A plug-in that does nothing unusual for compiled C++ and must pass the
// checker: library mathematics, a search in a string view, a function-local
// static, dynamic_cast across a hierarchy with a pure virtual member, a
// 128-bit division and an abort on an impossible state. Each one but the
// search shows up as an import the checker has to allow; the search runs in
// the plug-in's own metered memchr, which is not imported.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vumo/plugin.h"

namespace {

// No virtual destructor: its deleting form would import operator delete.
// Its own constructor is kept out of line, so its vtable, with the pure
// virtual slot, is built too.
struct Shape {
  __attribute__((noinline)) explicit Shape(uint64_t base) : base(base) {}
  virtual uint64_t corners() const = 0;
  uint64_t base;
};
struct Square : Shape {
  using Shape::Shape;
  uint64_t corners() const override { return base + 4; }
};
struct Triangle : Shape {
  using Shape::Shape;
  uint64_t corners() const override { return base + 3; }
};

// Built once, on first use, from the first caller's seed: under the C++
// runtime's guard.
const Shape& shape_for(uint64_t seed) {
  static const Square square(seed % 7);
  static const Triangle triangle(seed % 5);
  if (seed % 2 == 0) return square;
  return triangle;
}

__attribute__((noinline)) uint64_t work(uint64_t seed, std::string_view text) {
  const Shape& shape = shape_for(seed);
  uint64_t value = shape.corners();
  if (dynamic_cast<const Square*>(&shape) != nullptr) value += 10;
  value += static_cast<uint64_t>(std::log(static_cast<double>(seed) + 2.0));
  value += static_cast<uint64_t>(std::sqrt(static_cast<double>(seed)));
  value += text.find('q');
  const unsigned __int128 wide = (static_cast<unsigned __int128>(seed) << 70) | 12345u;
  value += static_cast<uint64_t>(wide / (seed | 3u)) + static_cast<uint64_t>(wide % (seed | 5u));
  const __int128 signed_wide = -static_cast<__int128>(wide);
  value += static_cast<uint64_t>(signed_wide / static_cast<__int128>(seed | 7u));
  value += static_cast<uint64_t>(signed_wide % static_cast<__int128>(seed | 9u));
  if (value == 0) std::abort();  // every path above adds at least 3
  return value;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge* challenge, void*, const void*,
    vumo_hyperparameters_text* hyperparameters) {
  // Read through a volatile pointer, so that no optimisation (link-time
  // constant propagation included) folds the search away.
  static const char kText[] = "the quick brown fox";
  const char* volatile text = kText;
  std::string_view searched(text, sizeof kText - 1);
  // Given hyperparameters, the search runs over them instead (the plug-in's
  // own metered memchr: its charge grows with their length), and their
  // buffer, which the call owns, is released.
  const bool given = hyperparameters != nullptr && hyperparameters->capacity != VUMO_TEXT_ABSENT;
  if (given)
    searched = std::string_view(reinterpret_cast<const char*>(hyperparameters->data),
                                hyperparameters->length);
  volatile uint64_t sink = work(reinterpret_cast<uintptr_t>(challenge), searched);
  (void)sink;
  if (given && hyperparameters->capacity != 0)
    vumo_dealloc(reinterpret_cast<void*>(hyperparameters->data), hyperparameters->capacity, 1);
  return nullptr;
}

__attribute__((visibility("default"))) void help() {}

}  // extern "C"
