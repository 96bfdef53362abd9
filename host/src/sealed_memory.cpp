/*
 * Maps the pages that hold the host's own records, settles at process start how they are sealed,
 * and carries out the mprotect kind of seal. start_sealing fixes the kind, the key and the roots'
 * block once, and from then on the configuration page is only read. With mprotect, map_sealed and
 * unmap_sealed also keep a table in the roots' block, which set_protection walks when an outermost
 * scope opens or closes.
 */
#include "sealed_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vumo_host::detail {
namespace {

constexpr std::size_t kPage = 4096;

// The mask works because kPage is a power of two: 1 gives 4096, 4096 stays, 4097 gives 8192 and 0
// stays 0.
constexpr std::size_t whole_pages(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

// The mappings a scope makes writable when the seal is mprotect's: every
// sealed mapping but the roots' block, which comes first.
constexpr std::size_t kMaxProtectedMappings = 250;
struct ProtectedMappings {
  std::size_t count;
  struct {
    void* address;
    std::size_t bytes;
  } mapping[kMaxProtectedMappings];
};

// With 64-bit pointers, 32768 + 4096 + 4008 bytes (a count and 250 entries of 16) make 40872,
// rounded up to 40960. The table lies in here so that changing it needs an open scope too.
constexpr std::size_t kRootsBytes =
    whole_pages(kAllocatorRootBytes + kChildStateBytes + sizeof(ProtectedMappings));

}  // namespace

SealConfigPage g_seal_config_page;
static_assert(sizeof(SealConfigPage) == kPage);

namespace {

const SealConfig& config() { return g_seal_config_page.config; }

ProtectedMappings& protected_mappings() {
  return *reinterpret_cast<ProtectedMappings*>(config().roots + kAllocatorRootBytes +
                                               kChildStateBytes);
}

// The fallback's one lock, and how deep this thread is inside scopes.
std::mutex g_protect_lock;
thread_local int t_protect_depth = 0;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "vumo host: cannot seal the host's bookkeeping: %s\n", what);
  std::abort();
}

void set_protection(int protection) {
  if (mprotect(config().roots, kRootsBytes, protection) != 0) fail("mprotect of its roots failed");
  const ProtectedMappings& mappings = protected_mappings();
  for (std::size_t i = 0; i < mappings.count; ++i)
    if (mprotect(mappings.mapping[i].address, mappings.mapping[i].bytes, protection) != 0)
      fail("mprotect of a sealed mapping failed");
}

void* map_pages(std::size_t bytes) {
  void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

// Decides the seal and makes the roots, before anything of the process can
// allocate (a constructor that runs ahead of the default ones).
__attribute__((constructor(101))) void start_sealing() {
  SealConfig& made = g_seal_config_page.config;
  // Reached again through decide_seal and the accessors. Once the kind is set the page is
  // read-only, so a second pass would fault on its first write.
  if (made.kind != SealKind::kUndecided) return;
  const char* forced = std::getenv("VUMO_HOST_SEAL");
  const bool protect = forced != nullptr && std::strcmp(forced, "protect") == 0;
  if (forced != nullptr && !protect && std::strcmp(forced, "keys") != 0)
    fail("VUMO_HOST_SEAL must be 'keys' or 'protect'");
  made.kind = SealKind::kProtect;
  made.key = -1;
  if (!protect) {
    const int key = pkey_alloc(0, PKEY_DISABLE_WRITE);
    // Key 0 is the one ordinary memory carries, so only a positive key counts; otherwise the
    // mprotect kind set above stands.
    if (key > 0) {
      made.kind = SealKind::kProtectionKeys;
      made.key = key;
      // PKRU has two bits per key: key 1 gives 0xC, key 5 gives 0xC00.
      made.key_rights = 3u << (2 * key);
    }
  }
  made.roots = static_cast<unsigned char*>(map_pages(kRootsBytes));
  if (made.roots == nullptr) fail("no memory for its roots");
  if (made.kind == SealKind::kProtectionKeys) {
    if (pkey_mprotect(made.roots, kRootsBytes, PROT_READ | PROT_WRITE, made.key) != 0)
      fail("pkey_mprotect of its roots failed");
  } else if (mprotect(made.roots, kRootsBytes, PROT_READ) != 0) {
    fail("mprotect of its roots failed");
  }
  // Comes last, since each field of the page must be written before this.
  if (mprotect(&g_seal_config_page, sizeof(g_seal_config_page), PROT_READ) != 0)
    fail("mprotect of its configuration failed");
}

}  // namespace

SealKind seal_kind() {
  start_sealing();
  return config().kind;
}

const char* seal_kind_name(SealKind kind) {
  return kind == SealKind::kProtectionKeys ? "protection keys" : "mprotect";
}

void* allocator_root() {
  start_sealing();
  return config().roots;
}

void* child_state_root() {
  start_sealing();
  return config().roots + kAllocatorRootBytes;
}

void* map_sealed(std::size_t bytes) {
  bytes = whole_pages(bytes);
  void* address = map_pages(bytes);
  if (address == nullptr) return nullptr;
  if (config().kind == SealKind::kProtectionKeys) {
    if (pkey_mprotect(address, bytes, PROT_READ | PROT_WRITE, config().key) != 0) {
      munmap(address, bytes);
      return nullptr;
    }
    return address;
  }
  // Inside the scope that asks for it, so writable until the scope closes.
  ProtectedMappings& mappings = protected_mappings();
  if (mappings.count == kMaxProtectedMappings) {
    munmap(address, bytes);
    return nullptr;
  }
  mappings.mapping[mappings.count++] = {address, bytes};
  return address;
}

void unmap_sealed(void* address, std::size_t bytes) {
  bytes = whole_pages(bytes);
  munmap(address, bytes);
  if (config().kind == SealKind::kProtectionKeys) return;
  ProtectedMappings& mappings = protected_mappings();
  for (std::size_t i = 0; i < mappings.count; ++i) {
    if (mappings.mapping[i].address != address) continue;
    // The last entry fills the gap, as order does not matter. A stale entry would make the next
    // set_protection fail on unmapped pages and abort.
    mappings.mapping[i] = mappings.mapping[--mappings.count];
    return;
  }
}

void decide_seal() { start_sealing(); }

void open_protected() {
  // Only the outermost scope locks: std::mutex is not recursive, and a nested scope finds the
  // pages writable already.
  if (t_protect_depth++ > 0) return;
  g_protect_lock.lock();
  set_protection(PROT_READ | PROT_WRITE);
}

void close_protected() {
  if (--t_protect_depth > 0) return;
  // Before the unlock, or this call could make the pages read-only under another thread that has
  // just opened its scope.
  set_protection(PROT_READ);
  g_protect_lock.unlock();
}

}  // namespace vumo_host::detail
