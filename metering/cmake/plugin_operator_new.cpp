// The global operator new and operator delete, defined inside every metered
// plug-in on the host's allocation entry points. vumo_add_metered_plugin()
// compiles this file into each plug-in like any of its own sources, so the
// plug-in's own uses bind to these definitions (the plug-in exports only
// its entry points): a `new` expression, std::allocator, and the deleting
// destructor the compiler emits for every class with a virtual destructor.
// Each call of an entry point below gets the memory accounting before it, as
// anywhere in metered code. The C++ runtime's operator new is never
// imported: its work would not be counted.
//
// Every block is released with the size and alignment it was obtained with,
// as the entry points require: the sized forms of delete, which clang calls
// for every object of a complete type. The unsized forms (operator delete
// for an array of trivially destructible elements, or of an incomplete
// type) have no size to give back and are not defined: a plug-in that needs
// one imports it, and vumo-check-plugin refuses it, naming it.
#include <cstddef>
#include <cstdint>
#include <new>

#include "vumo/plugin.h"

namespace {

constexpr std::size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// A request of zero bytes still gets a block of its own, as operator new
// must return distinct addresses.
std::size_t at_least_one(std::size_t size) { return size == 0 ? 1 : size; }

void* obtain(std::size_t size, std::size_t alignment) {
  size = at_least_one(size);
  void* block = vumo_alloc(size, alignment);
  if (block == nullptr) vumo_alloc_error(size, alignment);
  return block;
}

void give_back(void* block, std::size_t size, std::size_t alignment) noexcept {
  if (block != nullptr) vumo_dealloc(block, at_least_one(size), alignment);
}

std::size_t alignment_of(std::align_val_t alignment) {
  const auto value = static_cast<std::size_t>(alignment);
  return value < kDefaultAlignment ? kDefaultAlignment : value;
}

}  // namespace

void* operator new(std::size_t size) { return obtain(size, kDefaultAlignment); }
void* operator new[](std::size_t size) { return obtain(size, kDefaultAlignment); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return obtain(size, alignment_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return obtain(size, alignment_of(alignment));
}

void operator delete(void* block, std::size_t size) noexcept {
  give_back(block, size, kDefaultAlignment);
}
void operator delete[](void* block, std::size_t size) noexcept {
  give_back(block, size, kDefaultAlignment);
}
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
  give_back(block, size, alignment_of(alignment));
}
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept {
  give_back(block, size, alignment_of(alignment));
}
