// vumo::Allocator: the one way code in this project obtains heap memory.
//
// Every request goes to the host's allocation entry points, always sized on
// release, so that metered code never touches malloc and each allocation
// call site can be accounted (a metered plug-in's own operator new goes to
// them too). Zero-size requests never reach an
// entry point, and a refused request ends in vumo_alloc_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "vumo/failure.h"
#include "vumo/plugin.h"

namespace vumo {

namespace detail {
// The address handed out for zero-size requests: aligned, never dereferenced,
// never released.
inline void* empty_block(std::size_t align) { return reinterpret_cast<void*>(align); }
}  // namespace detail

// `size` bytes aligned to `align`; zero bytes cost nothing and call nothing.
inline void* allocate_bytes(std::size_t size, std::size_t align) {
  if (size == 0) return detail::empty_block(align);
  void* block = vumo_alloc(size, align);
  if (block == nullptr) vumo_alloc_error(size, align);
  return block;
}

inline void* allocate_zeroed_bytes(std::size_t size, std::size_t align) {
  if (size == 0) return detail::empty_block(align);
  void* block = vumo_alloc_zeroed(size, align);
  if (block == nullptr) vumo_alloc_error(size, align);
  return block;
}

inline void* reallocate_bytes(void* block, std::size_t old_size, std::size_t align,
                              std::size_t new_size) {
  if (old_size == 0) return allocate_bytes(new_size, align);
  if (new_size == 0) {
    vumo_dealloc(block, old_size, align);
    return detail::empty_block(align);
  }
  void* resized = vumo_realloc(block, old_size, align, new_size);
  if (resized == nullptr) vumo_alloc_error(new_size, align);
  return resized;
}

inline void release_bytes(void* block, std::size_t size, std::size_t align) {
  if (size != 0) vumo_dealloc(block, size, align);
}

// Bytes for `count` objects of `T`; a count whose size cannot be addressed is
// an unrecoverable failure.
template <class T>
std::size_t array_bytes(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
    raise_failure("capacity overflow");
  }
  return count * sizeof(T);
}

template <class T>
class Allocator {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  constexpr Allocator() noexcept = default;
  template <class U>
  constexpr Allocator(const Allocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    return static_cast<T*>(allocate_bytes(array_bytes<T>(count), alignof(T)));
  }
  // A block of zeroed objects; only for types whose all-zero bytes are a valid value.
  [[nodiscard]] T* allocate_zeroed(std::size_t count) {
    return static_cast<T*>(allocate_zeroed_bytes(array_bytes<T>(count), alignof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    release_bytes(block, count * sizeof(T), alignof(T));
  }

  template <class U>
  friend constexpr bool operator==(const Allocator&, const Allocator<U>&) noexcept {
    return true;
  }
};

}  // namespace vumo
