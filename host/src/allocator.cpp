#include "vumo_host/allocator.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "process_heap.h"
#include "sealed_memory.h"
#include "vumo/plugin.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VUMO_HOST_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define VUMO_HOST_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#endif
#endif
#ifndef VUMO_HOST_POISON
#define VUMO_HOST_POISON(address, bytes) ((void)(address), (void)(bytes))
#define VUMO_HOST_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

// The host's allocator. Blocks come from arenas the allocator maps itself;
// nothing about them is kept in or next to them. Which blocks are live, their
// sizes and alignments, the free lists and the counts are kept out of band,
// in sealed memory (sealed_memory.h): a plug-in can write its blocks, live
// or released, and any other byte it reaches, and that changes nothing the
// allocator decides. Every release and resize is checked against that
// bookkeeping: a pointer that is not the start of a live block, or a size or
// alignment other than the block's, ends the process with a line that names
// it and its own status (VUMO_HOST_ALLOCATOR_STOPPED_STATUS).
//
// Small blocks (up to 16 KiB) come from 64 KiB spans of one size class,
// carved from arenas of growing size; larger ones are mappings of their own.
// Threads allocate from one of 16 heaps each (a lock per heap); a block goes
// back to the heap whose span holds it.

namespace {

using vumo_host::detail::map_sealed;
using vumo_host::detail::unmap_sealed;
using vumo_host::detail::Unsealed;

constexpr std::size_t kSpanShift = 16;
constexpr std::size_t kSpanBytes = std::size_t{1} << kSpanShift;
constexpr uint64_t kSmallLimit = 16384;
constexpr std::size_t kPage = 4096;

// Four classes per doubling from 128 on: at most a quarter of a block lost
// to rounding.
constexpr uint32_t kClassBytes[] = {16,   32,   48,   64,   80,   96,    112,   128,   160,
                                    192,  224,  256,  320,  384,  448,   512,   640,   768,
                                    896,  1024, 1280, 1536, 1792, 2048,  2560,  3072,  3584,
                                    4096, 5120, 6144, 7168, 8192, 10240, 12288, 14336, 16384};
constexpr std::size_t kClasses = sizeof(kClassBytes) / sizeof(kClassBytes[0]);
static_assert(kClassBytes[kClasses - 1] == kSmallLimit);

// The class of every size up to kSmallLimit, by 16-byte steps: read-only
// data, made by the compiler.
struct ClassTable {
  uint8_t of_steps[kSmallLimit / 16 + 1];
  constexpr ClassTable() : of_steps() {
    std::size_t cls = 0;
    for (std::size_t steps = 0; steps <= kSmallLimit / 16; ++steps) {
      while (kClassBytes[cls] < steps * 16) ++cls;
      of_steps[steps] = static_cast<uint8_t>(cls);
    }
  }
};
constexpr ClassTable kClassTable;

// The class a block of `size` bytes aligned to `align` comes from, or
// kClasses for a large block. A block's offset in its span is a multiple of
// the class's size, so an alignment above 16 needs a class it divides.
std::size_t class_of(uint64_t size, uint64_t align) {
  const uint64_t at_least = size > align ? size : align;
  if (at_least > kSmallLimit) return kClasses;
  std::size_t cls = kClassTable.of_steps[(at_least + 15) / 16];
  if (align > 16)
    while (cls < kClasses && kClassBytes[cls] % align != 0) ++cls;
  return cls;
}

// What the bookkeeping holds for a live block: its size and the log2 of its
// alignment, never 0 (no block is empty).
uint32_t small_word(uint64_t size, uint64_t align) {
  return static_cast<uint32_t>(size << 6) | static_cast<uint32_t>(__builtin_ctzll(align));
}

// Set in the word of a block of the process's own heap (malloc and kin,
// process_heap.cpp), which the entry points neither count nor take back.
constexpr uint32_t kProcessHeapWord = uint32_t{1} << 31;
uint64_t word_size(uint32_t word) { return (word & ~kProcessHeapWord) >> 6; }
uint64_t word_align(uint32_t word) { return uint64_t{1} << (word & 63); }

struct Heap;

// A span's bookkeeping. Set before the span is published, except the free
// slots, which its heap's lock guards.
struct Span {
  char* base;
  uint32_t block_bytes;
  uint32_t slots;
  uint32_t heap;
  uint32_t cls;
  uint32_t fresh;       // slots from here on were never handed out
  uint32_t free_count;  // slots on free_stack
  bool listed;          // on its heap's list of spans with free slots
  Span* next;
  Span* prev;
  uint32_t* words;       // per slot: 0 when free, else small_word() of the live block
  uint16_t* free_stack;  // released slots, to be handed out again
};

// The live counts, one pair per heap and one for the large blocks, each
// changed under its own lock, as one block the isolated run's parent reads
// from the child's memory (allocator_counts_block()).
constexpr std::size_t kHeaps = 16;
constexpr std::size_t kLargeShard = kHeaps;
constexpr std::size_t kShards = kHeaps + 1;
struct alignas(128) LiveShard {
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> bytes{0};
};
struct CountsBlock {
  LiveShard live[kShards];
  alignas(128) std::atomic<uint64_t> refusals{0};
};
static_assert(sizeof(std::atomic<int64_t>) == sizeof(int64_t) &&
              sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));

// A heap's lock: held for a few dozen instructions, by the threads that
// share the heap and those releasing its blocks, so waiting spins.
class SpinLock {
 public:
  void lock() {
    while (held_.exchange(1, std::memory_order_acquire) != 0)
      while (held_.load(std::memory_order_relaxed) != 0) __builtin_ia32_pause();
  }
  void unlock() { held_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> held_{0};
};

struct alignas(128) Heap {
  SpinLock lock;
  Span* with_free[kClasses];  // spans of each class that have a free slot
};

// An arena: consecutive spans, handed out in order.
struct Arena {
  char* base;
  std::size_t span_count;
  std::atomic<Span*>* spans;  // each span's bookkeeping once it is carved
  std::atomic<std::size_t> carved;
};
constexpr std::size_t kMaxArenas = 40;
constexpr std::size_t kFirstArenaBytes = std::size_t{4} << 20;
constexpr std::size_t kLargestArenaBytes = std::size_t{1} << 30;

// A large block: its own mapping.
struct LargeBlock {
  uint64_t address;  // 0: empty slot; kRemoved: a removed entry
  uint64_t size;
  uint64_t align;
  char* mapping;
  std::size_t mapped_bytes;
  bool process_heap;  // a block of the process's own heap
};
constexpr uint64_t kRemoved = 1;

struct Root {
  CountsBlock counts;
  Heap heaps[kHeaps];
  std::atomic<uint64_t> refuse_next;
  std::atomic<vumo_host::AllocationFailureHandler> failure_handler;
  std::atomic<uint32_t> next_heap;
  // The key whose destructor empties a thread's cache of process-heap
  // blocks when the thread ends, once made.
  pthread_key_t cache_key;
  bool cache_key_made;
  // Arenas and bookkeeping space: grown under one lock, read without it.
  std::mutex grow_lock;
  Arena arenas[kMaxArenas];
  std::atomic<std::size_t> arena_count;
  char* book_next;  // unused sealed bookkeeping space
  char* book_end;
  // Large blocks: an open-addressing table, under its own lock.
  std::mutex large_lock;
  LargeBlock* large;
  std::size_t large_capacity;  // a power of two
  std::size_t large_used;      // entries live or removed
  // Released large mappings of the process heap kept for its next large
  // blocks (under the large blocks' lock), oldest first.
  struct {
    char* mapping;
    std::size_t bytes;
  } retained[8];
  std::size_t retained_count;
  std::size_t retained_bytes;
};
static_assert(sizeof(Root) <= vumo_host::detail::kAllocatorRootBytes);

// Inside an Unsealed scope, which has decided the seal, the roots are there.
Root& root() {
  return *reinterpret_cast<Root*>(vumo_host::detail::g_seal_config_page.config.roots);
}

// The heap a thread allocates from. The thread-local index is only a hint
// (a plug-in can write it): it is masked into range, and each heap has its
// lock, so any value is safe.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_heap = UINT32_MAX;
uint32_t heap_index() {
  if (t_heap == UINT32_MAX)
    t_heap = root().next_heap.fetch_add(1, std::memory_order_relaxed) % kHeaps;
  return t_heap % kHeaps;
}

void count_live(std::size_t shard_index, int64_t blocks, int64_t bytes) {
  LiveShard& shard = root().counts.live[shard_index];
  shard.blocks.store(shard.blocks.load(std::memory_order_relaxed) + blocks,
                     std::memory_order_relaxed);
  shard.bytes.store(shard.bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

void count_refusal() { root().counts.refusals.fetch_add(1, std::memory_order_relaxed); }

bool take_refusal() {
  std::atomic<uint64_t>& refuse = root().refuse_next;
  uint64_t pending = refuse.load(std::memory_order_relaxed);
  while (pending != 0)
    if (refuse.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) return true;
  return false;
}

bool valid_alignment(uint64_t align) { return align != 0 && (align & (align - 1)) == 0; }

// Sealed bookkeeping space, never given back (spans keep their class).
void* bookkeeping(std::size_t bytes) {
  Root& r = root();
  bytes = (bytes + 15) & ~std::size_t{15};
  if (static_cast<std::size_t>(r.book_end - r.book_next) < bytes) {
    const std::size_t grown = bytes > (std::size_t{1} << 20) ? bytes : std::size_t{1} << 20;
    char* fresh = static_cast<char*>(map_sealed(grown));
    if (fresh == nullptr) return nullptr;
    r.book_next = fresh;
    r.book_end = fresh + grown;
  }
  void* given = r.book_next;
  r.book_next += bytes;
  return given;
}

// Maps `bytes` aligned to `align` (at least a page), or null.
char* map_aligned(std::size_t bytes, std::size_t align, std::size_t& mapped_bytes) {
  const std::size_t slack = align > kPage ? align : 0;
  if (bytes + slack < bytes) return nullptr;
  void* mapped =
      mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* start = static_cast<char*>(mapped);
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + align - 1) &
                                          ~(uintptr_t{align} - 1));
  if (slack != 0) {
    if (aligned != start) munmap(start, static_cast<std::size_t>(aligned - start));
    char* end = aligned + bytes;
    const std::size_t tail = static_cast<std::size_t>(start + bytes + slack - end);
    if (tail != 0) munmap(end, tail);
  }
  mapped_bytes = bytes;
  return aligned;
}

// A new span of class `cls` for heap `heap`, or null (under the heap's lock).
Span* carve_span(uint32_t heap, std::size_t cls) {
  Root& r = root();
  std::lock_guard<std::mutex> grow(r.grow_lock);
  std::size_t count = r.arena_count.load(std::memory_order_relaxed);
  Arena* arena = count == 0 ? nullptr : &r.arenas[count - 1];
  if (arena == nullptr || arena->carved.load(std::memory_order_relaxed) == arena->span_count) {
    if (count == kMaxArenas) return nullptr;
    std::size_t bytes = kFirstArenaBytes << (count < 8 ? count : 8);
    if (bytes > kLargestArenaBytes) bytes = kLargestArenaBytes;
    std::size_t mapped = 0;
    char* base = map_aligned(bytes, kSpanBytes, mapped);
    if (base == nullptr) return nullptr;
    auto* spans = static_cast<std::atomic<Span*>*>(
        bookkeeping(sizeof(std::atomic<Span*>) * (bytes / kSpanBytes)));
    if (spans == nullptr) {
      munmap(base, mapped);
      return nullptr;
    }
    VUMO_HOST_POISON(base, bytes);
    arena = &r.arenas[count];
    arena->base = base;
    arena->span_count = bytes / kSpanBytes;
    arena->spans = spans;
    arena->carved.store(0, std::memory_order_relaxed);
    r.arena_count.store(count + 1, std::memory_order_release);
  }
  const uint32_t block = kClassBytes[cls];
  const uint32_t slots = static_cast<uint32_t>(kSpanBytes / block);
  auto* span = static_cast<Span*>(bookkeeping(sizeof(Span)));
  auto* words = static_cast<uint32_t*>(bookkeeping(sizeof(uint32_t) * slots));
  auto* stack = static_cast<uint16_t*>(bookkeeping(sizeof(uint16_t) * slots));
  if (span == nullptr || words == nullptr || stack == nullptr) return nullptr;
  const std::size_t index = arena->carved.load(std::memory_order_relaxed);
  *span = Span{arena->base + index * kSpanBytes,
               block,
               slots,
               heap,
               static_cast<uint32_t>(cls),
               0,
               0,
               false,
               nullptr,
               nullptr,
               words,
               stack};
  arena->spans[index].store(span, std::memory_order_release);
  arena->carved.store(index + 1, std::memory_order_release);
  return span;
}

void list_span(Heap& heap, Span* span) {
  span->listed = true;
  span->prev = nullptr;
  span->next = heap.with_free[span->cls];
  if (span->next != nullptr) span->next->prev = span;
  heap.with_free[span->cls] = span;
}

void unlist_span(Heap& heap, Span* span) {
  span->listed = false;
  if (span->prev != nullptr)
    span->prev->next = span->next;
  else
    heap.with_free[span->cls] = span->next;
  if (span->next != nullptr) span->next->prev = span->prev;
}

// A block of class `cls` from heap `index`, its bookkeeping word set to
// `word`, or null when no span can be carved (under the heap's lock).
char* take_slot(uint32_t index, std::size_t cls, uint32_t word) {
  Heap& heap = root().heaps[index];
  Span* span = heap.with_free[cls];
  if (span == nullptr) {
    span = carve_span(index, cls);
    if (span == nullptr) return nullptr;
    list_span(heap, span);
  }
  const uint32_t slot =
      span->free_count != 0 ? span->free_stack[--span->free_count] : span->fresh++;
  if (span->free_count == 0 && span->fresh == span->slots) unlist_span(heap, span);
  span->words[slot] = word;
  return span->base + static_cast<std::size_t>(slot) * span->block_bytes;
}

void* obtain_small(std::size_t cls, uint64_t size, uint64_t align, bool process_heap = false) {
  const uint32_t index = heap_index();
  std::lock_guard<SpinLock> hold(root().heaps[index].lock);
  char* block =
      take_slot(index, cls, small_word(size, align) | (process_heap ? kProcessHeapWord : 0));
  if (block == nullptr) return nullptr;
  if (!process_heap) count_live(index, 1, static_cast<int64_t>(size));
  VUMO_HOST_UNPOISON(block, size);
  return block;
}

// The table slot of the large block at `address`, or of the empty slot where
// it would go (under the large blocks' lock).
LargeBlock* large_slot(uint64_t address) {
  Root& r = root();
  if (r.large_capacity == 0) return nullptr;
  const std::size_t mask = r.large_capacity - 1;
  for (std::size_t i = (address >> 12) * 0x9E3779B97F4A7C15ull >> 20;; ++i) {
    LargeBlock& slot = r.large[i & mask];
    if (slot.address == address || slot.address == 0) return &slot;
  }
}

// The table slot of the live large block at `address`, or null (under the
// large blocks' lock). The table's own marks (0, kRemoved) are never blocks.
LargeBlock* live_large(const void* address) {
  const auto at = reinterpret_cast<uint64_t>(address);
  if (at <= kRemoved) return nullptr;
  LargeBlock* slot = large_slot(at);
  return slot == nullptr || slot->address == 0 ? nullptr : slot;
}

bool grow_large_table() {
  Root& r = root();
  const std::size_t capacity = r.large_capacity == 0 ? 256 : r.large_capacity * 2;
  auto* table = static_cast<LargeBlock*>(map_sealed(sizeof(LargeBlock) * capacity));
  if (table == nullptr) return false;
  LargeBlock* old = r.large;
  const std::size_t old_capacity = r.large_capacity;
  r.large = table;
  r.large_capacity = capacity;
  r.large_used = 0;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (old[i].address <= kRemoved) continue;
    *large_slot(old[i].address) = old[i];
    ++r.large_used;
  }
  if (old != nullptr) unmap_sealed(old, sizeof(LargeBlock) * old_capacity);
  return true;
}

// The process heap keeps a few released large mappings (up to 64 MiB in
// all, none over 16 MiB) for its next large blocks, as a heap would: a
// buffer taken and released on every call then costs no new mapping and no
// page faults each time. The entry points' blocks get mappings of their own.
constexpr std::size_t kRetainedLargest = std::size_t{16} << 20;
constexpr std::size_t kRetainedAtMost = std::size_t{64} << 20;
constexpr std::size_t kRetainedMappings = 8;

// A retained mapping of at least `bytes` and at most twice that, taken out
// of the list, or null (under the large blocks' lock).
char* take_retained(std::size_t bytes, std::size_t& mapped) {
  Root& r = root();
  for (std::size_t i = 0; i < r.retained_count; ++i) {
    if (r.retained[i].bytes < bytes || r.retained[i].bytes / 2 > bytes) continue;
    char* mapping = r.retained[i].mapping;
    mapped = r.retained[i].bytes;
    r.retained_bytes -= mapped;
    for (std::size_t j = i + 1; j < r.retained_count; ++j) r.retained[j - 1] = r.retained[j];
    --r.retained_count;
    return mapping;
  }
  return nullptr;
}

// Keeps a released mapping of the process heap, unmapping the oldest ones
// it no longer has room for, or unmaps it (under the large blocks' lock).
void retain_or_unmap(char* mapping, std::size_t bytes) {
  Root& r = root();
  if (bytes > kRetainedLargest) {
    munmap(mapping, bytes);
    return;
  }
  while (r.retained_count == kRetainedMappings || r.retained_bytes + bytes > kRetainedAtMost) {
    munmap(r.retained[0].mapping, r.retained[0].bytes);
    r.retained_bytes -= r.retained[0].bytes;
    for (std::size_t j = 1; j < r.retained_count; ++j) r.retained[j - 1] = r.retained[j];
    --r.retained_count;
  }
  r.retained[r.retained_count++] = {mapping, bytes};
  r.retained_bytes += bytes;
}

void* obtain_large(uint64_t size, uint64_t align, bool process_heap = false,
                   bool* zeroed = nullptr) {
  if (size > (uint64_t{1} << 46)) return nullptr;
  const std::size_t bytes = (size + kPage - 1) & ~(kPage - 1);
  std::size_t mapped = 0;
  Root& r = root();
  std::unique_lock<std::mutex> hold(r.large_lock);
  char* block = process_heap && align <= kPage ? take_retained(bytes, mapped) : nullptr;
  if (zeroed != nullptr) *zeroed = block == nullptr;
  if (block == nullptr) {
    hold.unlock();
    block = map_aligned(bytes, align > kPage ? align : kPage, mapped);
    if (block == nullptr) return nullptr;
    hold.lock();
  }
  if ((r.large_used + 1) * 2 > r.large_capacity && !grow_large_table()) {
    munmap(block, mapped);
    return nullptr;
  }
  LargeBlock* slot = large_slot(reinterpret_cast<uint64_t>(block));
  if (slot->address == 0) ++r.large_used;
  *slot = LargeBlock{reinterpret_cast<uint64_t>(block), size, align, block, mapped, process_heap};
  if (!process_heap) count_live(kLargeShard, 1, static_cast<int64_t>(size));
  return block;
}

void* obtain(uint64_t size, uint64_t align) {
  if (size == 0 || !valid_alignment(align) || take_refusal()) {
    count_refusal();
    return nullptr;
  }
  const std::size_t cls = class_of(size, align);
  void* block = cls < kClasses ? obtain_small(cls, size, align) : obtain_large(size, align);
  if (block == nullptr) count_refusal();
  return block;
}

// ---- The stop ----

// Ends the process with the allocator's status, by the system call itself:
// nothing of the process (exit handlers, buffers) runs after a forged
// release. The isolated run's parent knows these instructions' addresses
// (they are the same in its fork) and takes the stop only from a child that
// ended here.
extern "C" [[noreturn]] void vumo_host_allocator_stop_exit(int status);
extern "C" const char vumo_host_allocator_stop_exit_end[];
__asm__(
    ".pushsection .text.vumo_host_allocator_stop_exit,\"ax\",@progbits\n"
    ".globl vumo_host_allocator_stop_exit\n"
    ".hidden vumo_host_allocator_stop_exit\n"
    ".type vumo_host_allocator_stop_exit,@function\n"
    "vumo_host_allocator_stop_exit:\n"
    "  movl %edi, %edi\n"
    "  movl $231, %eax\n"  // exit_group
    "  syscall\n"
    "  ud2\n"
    "vumo_host_allocator_stop_exit_end:\n"
    ".hidden vumo_host_allocator_stop_exit_end\n"
    ".globl vumo_host_allocator_stop_exit_end\n"
    ".size vumo_host_allocator_stop_exit, .-vumo_host_allocator_stop_exit\n"
    ".popsection\n");

void append_text(char*& at, const char* end, const char* text) {
  while (*text != '\0' && at < end) *at++ = *text++;
}

void append_number(char*& at, const char* end, uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && at < end) *at++ = digits[--count];
}

void append_address(char*& at, const char* end, uint64_t value) {
  append_text(at, end, "0x");
  for (int shift = 60; shift >= 0 && at < end; shift -= 4)
    *at++ = "0123456789abcdef"[(value >> shift) & 15];
}

enum class Fault {
  kNotABlock,
  kNotAStart,
  kNotLive,
  kMismatch,
  kProcessHeap,
  kNotProcessHeap,
  kForgedCache
};

// Writes the stop line on standard error and ends the process:
//   vumo host: a block handed back at 0x... (S bytes, alignment A, to vumo_dealloc)
//   is not a block of the host's allocator: the call was stopped
// A release of the process's heap names no size: "(to free)".
[[noreturn]] void stop(const char* entry, const void* address, uint64_t size, uint64_t align,
                       Fault fault, uint64_t held_size = 0, uint64_t held_align = 0,
                       bool sized = true) {
  char line[320];
  char* at = line;
  const char* end = line + sizeof(line) - 1;
  append_text(at, end, VUMO_HOST_ALLOCATOR_STOPPED_PREFIX);
  append_address(at, end, reinterpret_cast<uint64_t>(address));
  append_text(at, end, " (");
  if (sized) {
    append_number(at, end, size);
    append_text(at, end, " bytes, alignment ");
    append_number(at, end, align);
    append_text(at, end, ", ");
  }
  append_text(at, end, "to ");
  append_text(at, end, entry);
  append_text(at, end, ") ");
  switch (fault) {
    case Fault::kNotABlock:
      append_text(at, end, "is not a block of the host's allocator");
      break;
    case Fault::kNotAStart:
      append_text(at, end, "is not the start of a block of the host's allocator");
      break;
    case Fault::kNotLive:
      append_text(at, end, "is not a live block: it was released already");
      break;
    case Fault::kMismatch:
      append_text(at, end, "does not match the live block there (");
      append_number(at, end, held_size);
      append_text(at, end, " bytes, alignment ");
      append_number(at, end, held_align);
      append_text(at, end, ")");
      break;
    case Fault::kProcessHeap:
      append_text(at, end,
                  "is a block of the process's own heap (malloc), not of the entry points");
      break;
    case Fault::kNotProcessHeap:
      append_text(at, end,
                  "is a block of the entry points (vumo_alloc), not of the process's own heap");
      break;
    case Fault::kForgedCache:
      append_text(at, end,
                  "was in this thread's cache of released blocks, but is not a released block of "
                  "its size");
      break;
  }
  append_text(at, end, ": the call was stopped\n");
  const char* next = line;
  while (next < at) {
    const long written = syscall(SYS_write, 2, next, at - next);
    if (written <= 0) break;
    next += written;
  }
  vumo_host_allocator_stop_exit(VUMO_HOST_ALLOCATOR_STOPPED_STATUS);
}

// ---- Releases ----

// The span holding `address`, or null when no arena holds it.
Span* span_of(const void* address) {
  Root& r = root();
  const std::size_t count = r.arena_count.load(std::memory_order_acquire);
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (std::size_t i = 0; i < count; ++i) {
    const Arena& arena = r.arenas[i];
    const uintptr_t offset = at - reinterpret_cast<uintptr_t>(arena.base);
    if (offset >= arena.span_count * kSpanBytes) continue;
    const std::size_t index = offset >> kSpanShift;
    if (index >= arena.carved.load(std::memory_order_acquire)) return nullptr;
    return arena.spans[index].load(std::memory_order_acquire);
  }
  return nullptr;
}

// A live block's size and alignment as the bookkeeping holds them.
struct Held {
  uint64_t size;
  uint64_t align;
};

// The slot of the live small block at `address` in `span`, of `size` and
// `align` as a release or resize of it names them (under its heap's lock);
// stops the call otherwise. `entry` names the entry point.
std::size_t live_slot(const char* entry, const Span& span, void* address, uint64_t size,
                      uint64_t align) {
  const std::size_t offset = static_cast<std::size_t>(static_cast<char*>(address) - span.base);
  const std::size_t slot = offset / span.block_bytes;
  if (slot * span.block_bytes != offset || slot >= span.slots)
    stop(entry, address, size, align, Fault::kNotAStart);
  const uint32_t word = span.words[slot];
  if (word == 0) stop(entry, address, size, align, Fault::kNotLive);
  if ((word & kProcessHeapWord) != 0) stop(entry, address, size, align, Fault::kProcessHeap);
  if (size > kSmallLimit || word != small_word(size, align))
    stop(entry, address, size, align, Fault::kMismatch, word_size(word), word_align(word));
  return slot;
}

// The entry of the live large block at `address`, of `size` and `align`
// (under the large blocks' lock); stops the call otherwise.
LargeBlock& live_large_block(const char* entry, void* address, uint64_t size, uint64_t align) {
  LargeBlock* slot = live_large(address);
  if (slot == nullptr) stop(entry, address, size, align, Fault::kNotABlock);
  if (slot->process_heap) stop(entry, address, size, align, Fault::kProcessHeap);
  if (slot->size != size || slot->align != align)
    stop(entry, address, size, align, Fault::kMismatch, slot->size, slot->align);
  return *slot;
}

// Checks that `address` is a live block of `size` and `align` and releases
// it; stops the process otherwise. `entry` names the entry point.
void release(const char* entry, void* address, uint64_t size, uint64_t align) {
  if (!valid_alignment(align)) stop(entry, address, size, align, Fault::kNotABlock);
  if (Span* span = span_of(address)) {
    Heap& heap = root().heaps[span->heap];
    std::lock_guard<SpinLock> hold(heap.lock);
    const std::size_t slot = live_slot(entry, *span, address, size, align);
    span->words[slot] = 0;
    span->free_stack[span->free_count++] = static_cast<uint16_t>(slot);
    if (!span->listed) list_span(heap, span);
    count_live(span->heap, -1, -static_cast<int64_t>(size));
    VUMO_HOST_POISON(address, span->block_bytes);
    return;
  }
  Root& r = root();
  char* mapping = nullptr;
  std::size_t mapped = 0;
  {
    std::lock_guard<std::mutex> hold(r.large_lock);
    LargeBlock& block = live_large_block(entry, address, size, align);
    mapping = block.mapping;
    mapped = block.mapped_bytes;
    block.address = kRemoved;
    count_live(kLargeShard, -1, -static_cast<int64_t>(size));
  }
  munmap(mapping, mapped);
}

// The live block at `address` as the bookkeeping holds it, after the same
// checks as a release of `size` and `align`.
Held check_live(const char* entry, void* address, uint64_t size, uint64_t align) {
  if (!valid_alignment(align)) stop(entry, address, size, align, Fault::kNotABlock);
  if (Span* span = span_of(address)) {
    std::lock_guard<SpinLock> hold(root().heaps[span->heap].lock);
    live_slot(entry, *span, address, size, align);
    return {size, align};
  }
  std::lock_guard<std::mutex> hold(root().large_lock);
  live_large_block(entry, address, size, align);
  return {size, align};
}

// A block of `new_size` in place of the live small block at `address`,
// when both sizes fall in its class: the block stays, its size changes.
bool resize_in_place(void* address, uint64_t old_size, uint64_t align, uint64_t new_size) {
  Span* span = span_of(address);
  if (span == nullptr || class_of(new_size, align) != span->cls) return false;
  Heap& heap = root().heaps[span->heap];
  std::lock_guard<SpinLock> hold(heap.lock);
  const std::size_t slot =
      static_cast<std::size_t>(static_cast<char*>(address) - span->base) / span->block_bytes;
  // Checked live before, without the lock: another thread may have
  // released it since.
  if (span->words[slot] != small_word(old_size, align))
    stop("vumo_realloc", address, old_size, align, Fault::kNotLive);
  span->words[slot] = small_word(new_size, align);
  count_live(span->heap, 0, static_cast<int64_t>(new_size) - static_cast<int64_t>(old_size));
  VUMO_HOST_UNPOISON(address, new_size);
  if (new_size < old_size)
    VUMO_HOST_POISON(static_cast<char*>(address) + new_size, old_size - new_size);
  return true;
}

// ---- The process's own heap (process_heap.h) ----

// Stops a call of the process heap's `entry` with `address`.
[[noreturn]] void stop_process(const char* entry, const void* address, Fault fault) {
  stop(entry, address, 0, 0, fault, 0, 0, false);
}

// The slot of the live small block of the process heap at `address` in
// `span` (under its heap's lock); stops the call when there is none.
std::size_t process_slot(const char* entry, const Span& span, const void* address) {
  const std::size_t offset =
      static_cast<std::size_t>(static_cast<const char*>(address) - span.base);
  const std::size_t slot = offset / span.block_bytes;
  if (slot * span.block_bytes != offset || slot >= span.slots)
    stop_process(entry, address, Fault::kNotAStart);
  const uint32_t word = span.words[slot];
  if (word == 0) stop_process(entry, address, Fault::kNotLive);
  if ((word & kProcessHeapWord) == 0) stop_process(entry, address, Fault::kNotProcessHeap);
  return slot;
}

// The live large block of the process heap at `address` (under the large
// blocks' lock); stops the call when there is none.
LargeBlock& process_large(const char* entry, const void* address) {
  LargeBlock* slot = live_large(address);
  if (slot == nullptr) stop_process(entry, address, Fault::kNotABlock);
  if (!slot->process_heap) stop_process(entry, address, Fault::kNotProcessHeap);
  return *slot;
}

// Releases the small process-heap block at `address` of `span`; stops the
// call when it is not a live one (inside a scope).
void release_small_process(const char* entry, Span& span, void* address) {
  Heap& heap = root().heaps[span.heap];
  std::lock_guard<SpinLock> hold(heap.lock);
  const std::size_t slot = process_slot(entry, span, address);
  span.words[slot] = 0;
  span.free_stack[span.free_count++] = static_cast<uint16_t>(slot);
  if (!span.listed) list_span(heap, &span);
}

// ---- The process heap's thread caches ----

// Each thread keeps up to kCacheDepth released blocks of each of the smaller
// classes in a cache of its own, among its thread-locals: malloc and free
// take from it and put back without opening the seal (a scope's two WRPKRU
// writes cost more than the rest of a call), and one scope per kCacheBatch
// blocks refills or empties it. The cache lies in memory a plug-in can
// write, so nothing in it is trusted: a block it hands out is first checked
// against the sealed bookkeeping (the start of a slot of the class asked
// for, in a span of the arenas, held by the process heap), and one that is
// not ends the process. A forged cache can at most hand out a block of the
// process heap that is in use already, whose bytes the plug-in could write
// anyway; never an address outside the arenas or a block smaller than the
// request. Its blocks stay held by the process heap in the bookkeeping.
constexpr std::size_t kCachedClasses = 20;
static_assert(kClassBytes[kCachedClasses - 1] == 1024);
constexpr uint32_t kCacheDepth = 32;
constexpr uint32_t kCacheBatch = 16;

struct ThreadCache {
  uint32_t count[kCachedClasses];
  void* blocks[kCachedClasses][kCacheDepth];
};
thread_local ThreadCache t_cache;
thread_local bool t_cache_emptied_at_exit = false;

// The span of `block` when it is the start of a slot of class `cls` held by
// the process heap (reads of the sealed bookkeeping only), else null.
Span* cached_span(const void* block, std::size_t cls) {
  Span* span = span_of(block);
  if (span == nullptr || span->cls != cls) return nullptr;
  const std::size_t offset = static_cast<std::size_t>(static_cast<const char*>(block) - span->base);
  const std::size_t slot = offset / span->block_bytes;
  if (slot * span->block_bytes != offset || slot >= span->slots) return nullptr;
  const uint32_t word = __atomic_load_n(&span->words[slot], __ATOMIC_RELAXED);
  return (word & kProcessHeapWord) != 0 ? span : nullptr;
}

// Releases the cache's first `count` of its `held` blocks of class `cls`
// and moves the rest down (one scope).
void empty_cache(std::size_t cls, uint32_t count, uint32_t held) {
  ThreadCache& cache = t_cache;
  {
    const Unsealed open;
    for (uint32_t i = 0; i < count; ++i) {
      void* block = cache.blocks[cls][i];
      Span* span = span_of(block);
      if (span == nullptr) stop_process("free", block, Fault::kForgedCache);
      release_small_process("free", *span, block);
    }
  }
  for (uint32_t i = count; i < held; ++i) cache.blocks[cls][i - count] = cache.blocks[cls][i];
  cache.count[cls] = held - count;
}

// A thread's end: its cache goes back to the heaps. The key's value is not
// read (a plug-in can write it); the cache is the thread's own.
void empty_cache_at_exit(void*) {
  for (std::size_t cls = 0; cls < kCachedClasses; ++cls) {
    const uint32_t held = t_cache.count[cls];
    if (held != 0 && held <= kCacheDepth) empty_cache(cls, held, held);
    t_cache.count[cls] = 0;
  }
}

// Takes up to kCacheBatch blocks of class `cls` into the cache, which holds
// none (one scope).
void refill_cache(std::size_t cls) {
  ThreadCache& cache = t_cache;
  cache.count[cls] = 0;
  const Unsealed open;
  Root& r = root();
  if (!t_cache_emptied_at_exit && r.cache_key_made) {
    t_cache_emptied_at_exit = true;
    pthread_setspecific(r.cache_key, &cache);
  }
  const uint32_t index = heap_index();
  std::lock_guard<SpinLock> hold(r.heaps[index].lock);
  const uint32_t word = small_word(kClassBytes[cls], 16) | kProcessHeapWord;
  uint32_t taken = 0;
  while (taken < kCacheBatch) {
    char* block = take_slot(index, cls, word);
    if (block == nullptr) break;
    cache.blocks[cls][taken++] = block;
  }
  cache.count[cls] = taken;
}

__attribute__((constructor(103))) void make_cache_key() {
  const Unsealed open;
  Root& r = root();
  r.cache_key_made = pthread_key_create(&r.cache_key, &empty_cache_at_exit) == 0;
}

// A fork while another thread holds one of the allocator's locks would leave
// it held in the child for good: the fork waits until every lock is free,
// and both processes go on with them released. The heaps' locks come first,
// in order, as a span's carving takes the growth lock under its heap's.
// The key's rights in this thread's PKRU: open (both bits clear), or
// sealed again (write disabled), whatever they were before.
void set_key_rights(bool open) {
  const uint32_t key_rights = vumo_host::detail::g_seal_config_page.config.key_rights;
  uint32_t rights = 0;
  uint32_t edx = 0;
  __asm__ volatile("rdpkru" : "=a"(rights), "=d"(edx) : "c"(0));
  rights &= ~key_rights;
  if (!open) rights |= key_rights & 0xaaaaaaaau;
  __asm__ volatile("wrpkru" : : "a"(rights), "c"(0), "d"(0) : "memory");
}

void lock_all_for_fork() {
  using vumo_host::detail::SealKind;
  if (vumo_host::detail::seal_kind() == SealKind::kProtectionKeys) {
    set_key_rights(true);
  } else {
    vumo_host::detail::open_protected();
  }
  Root& r = root();
  for (Heap& heap : r.heaps) heap.lock.lock();
  r.grow_lock.lock();
  r.large_lock.lock();
}

void unlock_all_after_fork() {
  Root& r = root();
  r.large_lock.unlock();
  r.grow_lock.unlock();
  for (Heap& heap : r.heaps) heap.lock.unlock();
  if (vumo_host::detail::seal_kind() == vumo_host::detail::SealKind::kProtectionKeys)
    set_key_rights(false);
  else
    vumo_host::detail::close_protected();
}

// After the seal's own start (priority 101).
__attribute__((constructor(102))) void keep_locks_across_forks() {
  pthread_atfork(&lock_all_for_fork, &unlock_all_after_fork, &unlock_all_after_fork);
}

}  // namespace

namespace vumo_host {

namespace detail {

ProcessBlock obtain_process_block(uint64_t size, uint64_t align) {
  const Unsealed open;
  if (size == 0 || !valid_alignment(align)) return {nullptr, false};
  const std::size_t cls = class_of(size, align);
  if (cls < kClasses) return {obtain_small(cls, size, align, true), false};
  bool zeroed = false;
  void* block = obtain_large(size, align, true, &zeroed);
  return {block, zeroed};
}

void release_process_block(const char* entry, void* address) {
  const Unsealed open;
  if (Span* span = span_of(address)) {
    release_small_process(entry, *span, address);
    return;
  }
  std::lock_guard<std::mutex> hold(root().large_lock);
  LargeBlock& block = process_large(entry, address);
  block.address = kRemoved;
  retain_or_unmap(block.mapping, block.mapped_bytes);
}

std::size_t usable_process_block(const char* entry, const void* address) {
  const Unsealed open;
  if (Span* span = span_of(address)) {
    std::lock_guard<SpinLock> hold(root().heaps[span->heap].lock);
    process_slot(entry, *span, address);
    return span->block_bytes;
  }
  std::lock_guard<std::mutex> hold(root().large_lock);
  const LargeBlock& block = process_large(entry, address);
  return block.mapped_bytes -
         static_cast<std::size_t>(static_cast<const char*>(address) - block.mapping);
}

void* obtain_process_cached(uint64_t size) {
  if (size == 0 || size > kClassBytes[kCachedClasses - 1]) return nullptr;
  const std::size_t cls = kClassTable.of_steps[(size + 15) / 16];
  ThreadCache& cache = t_cache;
  uint32_t held = cache.count[cls];
  if (held == 0 || held > kCacheDepth) {
    refill_cache(cls);
    held = cache.count[cls];
    if (held == 0) return nullptr;
  }
  void* block = cache.blocks[cls][held - 1];
  if (cached_span(block, cls) == nullptr) stop_process("malloc", block, Fault::kForgedCache);
  cache.count[cls] = held - 1;
  return block;
}

bool release_process_cached(void* block) {
  const Span* span = span_of(block);
  if (span == nullptr || span->cls >= kCachedClasses) return false;
  const std::size_t cls = span->cls;
  if (cached_span(block, cls) == nullptr) return false;
  ThreadCache& cache = t_cache;
  uint32_t held = cache.count[cls];
  if (held > kCacheDepth) held = 0;  // forged: what it held stays out of use
  for (uint32_t i = 0; i < held; ++i)
    if (cache.blocks[cls][i] == block) stop_process("free", block, Fault::kNotLive);
  if (held == kCacheDepth) {
    empty_cache(cls, kCacheBatch, held);
    held = cache.count[cls];
  }
  cache.blocks[cls][held] = block;
  cache.count[cls] = held + 1;
  return true;
}

ThreadCacheOfClass thread_cache_of_class(uint64_t size) {
  const std::size_t cls = kClassTable.of_steps[(size + 15) / 16];
  return {&t_cache.count[cls], t_cache.blocks[cls]};
}

void check_not_cached(const char* entry, const void* block) {
  const Span* span = span_of(block);
  if (span == nullptr || span->cls >= kCachedClasses) return;
  const ThreadCache& cache = t_cache;
  const uint32_t held = cache.count[span->cls];
  for (uint32_t i = 0; i < held && i < kCacheDepth; ++i)
    if (cache.blocks[span->cls][i] == block) stop_process(entry, block, Fault::kNotLive);
}

void* resize_process_block(const char* entry, void* address, uint64_t size, std::size_t& usable) {
  const Unsealed open;
  if (Span* span = span_of(address)) {
    std::lock_guard<SpinLock> hold(root().heaps[span->heap].lock);
    const std::size_t slot = process_slot(entry, *span, address);
    usable = span->block_bytes;
    const uint64_t align = word_align(span->words[slot]);
    if (size == 0 || class_of(size, align) != span->cls) return nullptr;
    span->words[slot] = small_word(size, align) | kProcessHeapWord;
    return address;
  }
  Root& r = root();
  std::lock_guard<std::mutex> hold(r.large_lock);
  LargeBlock* block = &process_large(entry, address);
  usable =
      block->mapped_bytes - static_cast<std::size_t>(static_cast<char*>(address) - block->mapping);
  if (size <= kSmallLimit || size > (uint64_t{1} << 46)) return nullptr;
  if (size <= usable) {
    block->size = size;
    return address;
  }
  // A mapping of its own (alignment up to a page): the kernel grows it
  // where it lies or moves its pages, with no copy.
  if (block->align > kPage) return nullptr;
  if ((r.large_used + 1) * 2 > r.large_capacity) {
    if (!grow_large_table()) return nullptr;
    block = live_large(address);
  }
  const std::size_t bytes = (size + kPage - 1) & ~(kPage - 1);
  void* moved = mremap(block->mapping, block->mapped_bytes, bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  LargeBlock grown = *block;
  block->address = kRemoved;
  grown.address = reinterpret_cast<uint64_t>(moved);
  grown.size = size;
  grown.mapping = static_cast<char*>(moved);
  grown.mapped_bytes = bytes;
  LargeBlock* slot = large_slot(grown.address);
  if (slot->address == 0) ++r.large_used;
  *slot = grown;
  return moved;
}

}  // namespace detail

AllocatorCounts allocator_counts() {
  const Unsealed open;
  const CountsBlock& counts = root().counts;
  AllocatorCounts total{0, 0, counts.refusals.load(std::memory_order_relaxed)};
  for (const LiveShard& shard : counts.live) {
    total.live_blocks += shard.blocks.load(std::memory_order_relaxed);
    total.live_bytes += shard.bytes.load(std::memory_order_relaxed);
  }
  return total;
}

void refuse_next_allocations(uint64_t count) {
  const Unsealed open;
  root().refuse_next.store(count, std::memory_order_relaxed);
}

void set_allocation_failure_handler(AllocationFailureHandler handler) {
  const Unsealed open;
  root().failure_handler.store(handler, std::memory_order_relaxed);
}

const char* allocator_seal() { return detail::seal_kind_name(detail::seal_kind()); }

namespace detail {

AllocatorCountsBlock allocator_counts_block() {
  return {&static_cast<Root*>(allocator_root())->counts, sizeof(CountsBlock)};
}

AllocatorCounts allocator_counts_in(const void* copy) {
  const auto* bytes = static_cast<const unsigned char*>(copy);
  auto word = [bytes](std::size_t offset) {
    int64_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
  };
  AllocatorCounts counts{0, 0, static_cast<uint64_t>(word(offsetof(CountsBlock, refusals)))};
  for (std::size_t i = 0; i < kShards; ++i) {
    const std::size_t shard = offsetof(CountsBlock, live) + i * sizeof(LiveShard);
    counts.live_blocks += word(shard + offsetof(LiveShard, blocks));
    counts.live_bytes += word(shard + offsetof(LiveShard, bytes));
  }
  return counts;
}

AllocatorStopCode allocator_stop_code() {
  const auto start = reinterpret_cast<uint64_t>(&vumo_host_allocator_stop_exit);
  return {start, reinterpret_cast<uint64_t>(&vumo_host_allocator_stop_exit_end) - start};
}

}  // namespace detail

}  // namespace vumo_host

// Exported from every executable that links this file, so that plug-ins
// loaded with dlopen resolve their imports here.
extern "C" {

__attribute__((visibility("default"))) void* vumo_alloc(uint64_t size, uint64_t align) {
  const Unsealed open;
  return obtain(size, align);
}

__attribute__((visibility("default"))) void* vumo_alloc_zeroed(uint64_t size, uint64_t align) {
  void* block = nullptr;
  {
    const Unsealed open;
    block = obtain(size, align);
  }
  // A fresh block of the caller's, outside the seal.
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

__attribute__((visibility("default"))) void* vumo_realloc(void* ptr, uint64_t old_size,
                                                          uint64_t align, uint64_t new_size) {
  void* resized = nullptr;
  {
    const Unsealed open;
    check_live("vumo_realloc", ptr, old_size, align);
    if (new_size != 0 && resize_in_place(ptr, old_size, align, new_size)) return ptr;
    resized = obtain(new_size, align);
  }
  if (resized == nullptr) return nullptr;
  // Both blocks are live and the caller's: the copy needs no seal open.
  std::memcpy(resized, ptr, old_size < new_size ? old_size : new_size);
  const Unsealed open;
  release("vumo_realloc", ptr, old_size, align);
  return resized;
}

__attribute__((visibility("default"))) void vumo_dealloc(void* ptr, uint64_t size, uint64_t align) {
  if (ptr == nullptr) return;
  const Unsealed open;
  release("vumo_dealloc", ptr, size, align);
}

[[noreturn]] __attribute__((visibility("default"))) void vumo_alloc_error(uint64_t size,
                                                                          uint64_t align) {
  vumo_host::AllocationFailureHandler handler = nullptr;
  {
    const Unsealed open;
    handler = root().failure_handler.load(std::memory_order_relaxed);
  }
  if (handler != nullptr) handler(size, align);
  std::fprintf(stderr, "vumo host: allocation of %llu bytes (alignment %llu) refused\n",
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
  std::abort();
}

}  // extern "C"
