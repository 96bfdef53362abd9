// The host's allocation entry points against the C library's allocator,
// side by side in one run:
// the same patterns of requests, timed alternately, and the ratio.
//
//   build/bin/vumo-host-allocator-bench
//
// Rows: one small block taken and released at a time (the hyperparameter
// buffer of a call), a thousand blocks of mixed sizes held and then
// released, and a buffer grown by resizing to 1 MiB. Each is timed a few
// times each way; the best time of each is printed, with the seal in use.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vumo/plugin.h"
#include "vumo_host/allocator.h"

// The C library's own allocator: the executable's malloc family is the
// host's (VUMO_HOST_PROCESS_HEAP), so the library's is called by the names it
// keeps for itself.
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* block);

namespace {

struct Allocator {
  void* (*take)(uint64_t size, uint64_t align);
  void (*give)(void* block, uint64_t size, uint64_t align);
  void* (*resize)(void* block, uint64_t old_size, uint64_t align, uint64_t new_size);
};

void* libc_take(uint64_t size, uint64_t align) {
  return __libc_memalign(align < sizeof(void*) ? sizeof(void*) : align, size);
}
void libc_give(void* block, uint64_t, uint64_t) { __libc_free(block); }
void* libc_resize(void* block, uint64_t old_size, uint64_t align, uint64_t new_size) {
  void* resized = libc_take(new_size, align);
  if (resized == nullptr) return nullptr;
  std::memcpy(resized, block, old_size < new_size ? old_size : new_size);
  __libc_free(block);
  return resized;
}

const Allocator kHost = {&vumo_alloc, &vumo_dealloc, &vumo_realloc};
const Allocator kLibc = {&libc_take, &libc_give, &libc_resize};

volatile unsigned char g_sink = 0;

void one_at_a_time(const Allocator& allocator) {
  for (uint64_t i = 0; i < 1000000; ++i) {
    const uint64_t size = 2 + (i & 7);
    auto* block = static_cast<unsigned char*>(allocator.take(size, 1));
    block[0] = static_cast<unsigned char>(i);
    g_sink = block[0];
    allocator.give(block, size, 1);
  }
}

void many_held(const Allocator& allocator) {
  static void* blocks[1000];
  for (int round = 0; round < 200; ++round) {
    for (uint64_t i = 0; i < 1000; ++i) {
      blocks[i] = allocator.take(16 + (i * 37) % 2000, 8);
      static_cast<unsigned char*>(blocks[i])[0] = 1;
    }
    for (uint64_t i = 0; i < 1000; ++i) allocator.give(blocks[i], 16 + (i * 37) % 2000, 8);
  }
}

void grown_by_resizing(const Allocator& allocator) {
  for (int round = 0; round < 200; ++round) {
    uint64_t size = 16;
    auto* block = static_cast<unsigned char*>(allocator.take(size, 8));
    while (size < (uint64_t{1} << 20)) {
      const uint64_t grown = size + size / 2;
      block = static_cast<unsigned char*>(allocator.resize(block, size, 8, grown));
      block[grown - 1] = 1;
      size = grown;
    }
    allocator.give(block, size, 8);
  }
}

double best_ms(void (*pattern)(const Allocator&), const Allocator& allocator) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    pattern(allocator);
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "vumo-host-allocator-bench takes no arguments\n");
    return 2;
  }
  const struct {
    const char* name;
    void (*pattern)(const Allocator&);
  } rows[] = {{"one small block at a time (10^6 pairs)", &one_at_a_time},
              {"1000 blocks of 16..2015 bytes held (200 rounds)", &many_held},
              {"a buffer grown by half to 1 MiB (200 rounds)", &grown_by_resizing}};
  std::printf("seal: %s\n", vumo_host::allocator_seal());
  std::printf("%-50s %12s %12s %8s\n", "pattern", "host ms", "libc ms", "ratio");
  for (const auto& row : rows) {
    // Alternately, so that a change of the machine's load falls on both.
    double host = 1e300;
    double libc = 1e300;
    for (int turn = 0; turn < 3; ++turn) {
      host = std::min(host, best_ms(row.pattern, kHost));
      libc = std::min(libc, best_ms(row.pattern, kLibc));
    }
    std::printf("%-50s %12.3f %12.3f %7.3fx\n", row.name, host, libc, host / libc);
  }
  return 0;
}
