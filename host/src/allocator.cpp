#include "vumo_host/allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vumo/plugin.h"

namespace {

// The live counts change at every allocation and release of every thread.
// Kept in one shared pair, they would make all threads that allocate wait on
// one cache line; each thread counts in a shard of its own instead (threads
// beyond kShards share), and a read adds the shards up. A block released on
// another thread than the one that obtained it leaves its two shards off by
// the same amount in opposite directions, so the sums stay exact.
constexpr std::size_t kShards = 64;

// 128 bytes: the processor fetches cache lines in pairs, so two shards on
// neighbouring 64-byte lines would still be fought over.
struct alignas(128) LiveShard {
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> bytes{0};
};

// The shards and the refusals, one block (see allocator_counts_block()).
struct CountsBlock {
  LiveShard live[kShards];
  // Read at every allocation, written rarely: kept off the shards' lines.
  alignas(128) std::atomic<uint64_t> refusals{0};
};
static_assert(sizeof(std::atomic<int64_t>) == sizeof(int64_t) &&
              sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));

CountsBlock g_counts;
std::atomic<std::size_t> g_next_shard{0};
thread_local std::size_t t_shard = kShards;  // kShards until the thread first counts

LiveShard& live_shard() {
  if (t_shard == kShards) {
    t_shard = g_next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
  }
  return g_counts.live[t_shard];
}

void count_live(int64_t blocks, int64_t bytes) {
  LiveShard& shard = live_shard();
  shard.blocks.fetch_add(blocks, std::memory_order_relaxed);
  shard.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

std::atomic<uint64_t> g_refuse_next{0};
std::atomic<vumo_host::AllocationFailureHandler> g_failure_handler{nullptr};

bool take_refusal() {
  uint64_t pending = g_refuse_next.load(std::memory_order_relaxed);
  while (pending != 0) {
    if (g_refuse_next.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool valid_alignment(uint64_t align) { return align != 0 && (align & (align - 1)) == 0; }

void* obtain(uint64_t size, uint64_t align) {
  if (size == 0 || !valid_alignment(align) || take_refusal()) {
    g_counts.refusals.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  const uint64_t alignment = align < sizeof(void*) ? sizeof(void*) : align;
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size) != 0) {
    g_counts.refusals.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  count_live(1, static_cast<int64_t>(size));
  return block;
}

}  // namespace

namespace vumo_host {

AllocatorCounts allocator_counts() {
  AllocatorCounts counts{0, 0, g_counts.refusals.load(std::memory_order_relaxed)};
  for (const LiveShard& shard : g_counts.live) {
    counts.live_blocks += shard.blocks.load(std::memory_order_relaxed);
    counts.live_bytes += shard.bytes.load(std::memory_order_relaxed);
  }
  return counts;
}

void refuse_next_allocations(uint64_t count) {
  g_refuse_next.store(count, std::memory_order_relaxed);
}

void set_allocation_failure_handler(AllocationFailureHandler handler) {
  g_failure_handler.store(handler, std::memory_order_relaxed);
}

namespace detail {

AllocatorCountsBlock allocator_counts_block() { return {&g_counts, sizeof(g_counts)}; }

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

}  // namespace detail

}  // namespace vumo_host

// Exported from every executable that links this file, so that plug-ins
// loaded with dlopen resolve their imports here.
extern "C" {

__attribute__((visibility("default"))) void* vumo_alloc(uint64_t size, uint64_t align) {
  return obtain(size, align);
}

__attribute__((visibility("default"))) void* vumo_alloc_zeroed(uint64_t size, uint64_t align) {
  void* block = obtain(size, align);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

__attribute__((visibility("default"))) void* vumo_realloc(void* ptr, uint64_t old_size,
                                                          uint64_t align, uint64_t new_size) {
  void* resized = obtain(new_size, align);
  if (resized == nullptr) return nullptr;
  std::memcpy(resized, ptr, old_size < new_size ? old_size : new_size);
  vumo_dealloc(ptr, old_size, align);
  return resized;
}

__attribute__((visibility("default"))) void vumo_dealloc(void* ptr, uint64_t size, uint64_t) {
  if (ptr == nullptr) return;
  count_live(-1, -static_cast<int64_t>(size));
  std::free(ptr);
}

[[noreturn]] __attribute__((visibility("default"))) void vumo_alloc_error(uint64_t size,
                                                                          uint64_t align) {
  if (const auto handler = g_failure_handler.load(std::memory_order_relaxed)) {
    handler(size, align);
  }
  std::fprintf(stderr, "vumo host: allocation of %llu bytes (alignment %llu) refused\n",
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
  std::abort();
}

}  // extern "C"
