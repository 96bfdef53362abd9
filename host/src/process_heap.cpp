// The malloc family of every process that links the host's allocator with
// VUMO_HOST_PROCESS_HEAP: defined here and exported from the executable, so
// the C library, the C++ runtime (operator new and delete, the exceptions'
// memory), the loader and every plug-in take their blocks from the host's
// allocator (process_heap.h). The C library's own heap is then never used:
// its bookkeeping (free lists and per-thread caches whose heads are plain
// pointers in writable memory, inline chunk headers) is nowhere a plug-in
// could forge to make a later allocation of trusted code write where the
// plug-in chose. What the allocator knows of a block is sealed; a release
// or resize of anything but a live block of this heap ends the process with
// the allocator's stop line.
//
// Not in sanitizer builds: their allocator is the sanitizer's.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "process_heap.h"

namespace {

using vumo_host::detail::obtain_process_block;
using vumo_host::detail::ProcessBlock;

// What malloc promises: alignment for any object (max_align_t).
constexpr std::size_t kMallocAlign = alignof(std::max_align_t);
constexpr std::size_t kPage = 4096;

void* refused() {
  errno = ENOMEM;
  return nullptr;
}

// A block of `size` bytes (0 asks for the smallest) aligned to `align`, a
// power of two.
void* obtain(std::size_t size, std::size_t align) {
  const ProcessBlock block =
      obtain_process_block(size == 0 ? 1 : size, align < kMallocAlign ? kMallocAlign : align);
  return block.address == nullptr ? refused() : block.address;
}

bool power_of_two(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

// memalign's reading of an alignment: a power of two at least the one
// malloc gives, others rounded up (as the C library does).
std::size_t rounded_alignment(std::size_t align) {
  if (align <= kMallocAlign) return kMallocAlign;
  if (align > (std::size_t{1} << 62)) return 0;
  std::size_t power = kMallocAlign;
  while (power < align) power <<= 1;
  return power;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t size) noexcept {
  if (void* block = vumo_host::detail::obtain_process_cached(size == 0 ? 1 : size)) return block;
  return obtain(size, kMallocAlign);
}

__attribute__((visibility("default"))) void free(void* block) noexcept {
  if (block == nullptr || vumo_host::detail::release_process_cached(block)) return;
  vumo_host::detail::release_process_block("free", block);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return refused();
  if (void* cached = vumo_host::detail::obtain_process_cached(bytes == 0 ? 1 : bytes)) {
    std::memset(cached, 0, bytes);
    return cached;
  }
  const ProcessBlock block = obtain_process_block(bytes == 0 ? 1 : bytes, kMallocAlign);
  if (block.address == nullptr) return refused();
  if (!block.zeroed) std::memset(block.address, 0, bytes);
  return block.address;
}

__attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return obtain(size, kMallocAlign);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  vumo_host::detail::check_not_cached("realloc", block);
  std::size_t usable = 0;
  if (void* resized = vumo_host::detail::resize_process_block("realloc", block, size, usable))
    return resized;
  void* moved = obtain(size, kMallocAlign);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, usable < size ? usable : size);
  vumo_host::detail::release_process_block("realloc", block);
  return moved;
}

__attribute__((visibility("default"))) void* memalign(std::size_t align,
                                                      std::size_t size) noexcept {
  const std::size_t rounded = rounded_alignment(align);
  if (rounded == 0) {
    errno = EINVAL;
    return nullptr;
  }
  return obtain(size, rounded);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t align,
                                                           std::size_t size) noexcept {
  if (!power_of_two(align)) {
    errno = EINVAL;
    return nullptr;
  }
  return obtain(size, align);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t align,
                                                          std::size_t size) noexcept {
  if (!power_of_two(align) || align % sizeof(void*) != 0) return EINVAL;
  const int saved = errno;
  void* block = obtain(size, align);
  errno = saved;
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

__attribute__((visibility("default"))) void* valloc(std::size_t size) noexcept {
  return obtain(size, kPage);
}

__attribute__((visibility("default"))) void* pvalloc(std::size_t size) noexcept {
  if (size > SIZE_MAX - (kPage - 1)) return refused();
  return obtain((size + kPage - 1) & ~(kPage - 1), kPage);
}

__attribute__((visibility("default"))) std::size_t malloc_usable_size(void* block) noexcept {
  if (block == nullptr) return 0;
  vumo_host::detail::check_not_cached("malloc_usable_size", block);
  return vumo_host::detail::usable_process_block("malloc_usable_size", block);
}

}  // extern "C"
