// Memory the host keeps its own bookkeeping in, which code running in the
// same process (a plug-in) can read but not write: the host's allocator's
// free lists, sizes and counts, and the isolated child's state.
//
// Sealed pages are writable only inside an Unsealed scope of the thread
// that opens it. With memory protection keys (the processor's `pku` and a
// kernel that hands out a key) the pages carry a key of their own whose
// write right every thread lacks outside such a scope: opening one sets the
// right in the thread's PKRU register (WRPKRU), closing drops it again, a
// few nanoseconds each. Without keys (or forced with VUMO_HOST_SEAL=protect
// in the environment at the process's start) the pages are read-only
// mappings that a scope makes writable with mprotect and read-only again,
// under one lock of the process: two system calls a scope per sealed
// mapping, and while one thread is inside a scope the other threads of the
// process could write the pages (a run on one thread, as the isolated
// child's call is, is sealed throughout).
//
// What keeps this sound against a plug-in: it cannot change PKRU (the
// checker refuses WRPKRU and the XRSTOR family in plug-in code, and system
// calls), cannot call mprotect (not an import it may have), and reaches the
// WRPKRU of host code only by calling the host's entry points at their
// start (its indirect calls go to proven targets, its return addresses lie
// on the machine stack the store guard keeps it from writing). The state
// that says where the sealed memory is and which key it has lies in a page
// of this executable that is read-only from the process's start on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vumo_host::detail {

enum class SealKind : uint32_t {
  kUndecided,       // before the process's start has decided
  kProtectionKeys,  // a protection key's write right, per thread
  kProtect,         // mprotect around every scope, process-wide
};

SealKind seal_kind();
const char* seal_kind_name(SealKind kind);

// The fixed blocks of sealed memory the host's modules keep their roots in,
// made when the process starts (zeroed).
inline constexpr std::size_t kAllocatorRootBytes = 32768;
inline constexpr std::size_t kChildStateBytes = 4096;
void* allocator_root();
void* child_state_root();

// Zeroed sealed pages (`bytes` rounded up to whole pages), or null when the
// system refuses them. Only inside an Unsealed scope.
void* map_sealed(std::size_t bytes);
void unmap_sealed(void* address, std::size_t bytes);

// How the process seals, decided once at its start. Its page holds nothing
// else and is read-only from then on, so a plug-in can neither move the
// roots nor change the key.
struct SealConfig {
  SealKind kind;
  int key;
  uint32_t key_rights;  // the key's two bits in PKRU: access and write disable
  unsigned char* roots;
};
union alignas(4096) SealConfigPage {
  SealConfig config;
  unsigned char bytes[4096];
};
extern SealConfigPage g_seal_config_page;

void open_protected();
void close_protected();
void decide_seal();

// Makes this thread able to write sealed memory until the scope ends.
// Scopes of one thread may nest. Inline: the allocator opens one at every
// entry point, and with keys a scope is two register writes.
class Unsealed {
 public:
  Unsealed() {
    const SealConfig& config = g_seal_config_page.config;
    if (config.kind == SealKind::kProtectionKeys) [[likely]] {
      uint32_t edx = 0;
      __asm__ volatile("rdpkru" : "=a"(saved_rights_), "=d"(edx) : "c"(0));
      __asm__ volatile("wrpkru"
                       :
                       : "a"(saved_rights_ & ~config.key_rights), "c"(0), "d"(0)
                       : "memory");
      return;
    }
    if (config.kind == SealKind::kUndecided) decide_seal();
    if (g_seal_config_page.config.kind == SealKind::kProtectionKeys) {
      uint32_t edx = 0;
      __asm__ volatile("rdpkru" : "=a"(saved_rights_), "=d"(edx) : "c"(0));
      __asm__ volatile("wrpkru"
                       :
                       : "a"(saved_rights_ & ~g_seal_config_page.config.key_rights), "c"(0), "d"(0)
                       : "memory");
      return;
    }
    open_protected();
  }
  ~Unsealed() {
    if (g_seal_config_page.config.kind == SealKind::kProtectionKeys) [[likely]] {
      __asm__ volatile("wrpkru" : : "a"(saved_rights_), "c"(0), "d"(0) : "memory");
      return;
    }
    close_protected();
  }
  Unsealed(const Unsealed&) = delete;
  Unsealed& operator=(const Unsealed&) = delete;

 private:
  uint32_t saved_rights_ = 0;
};

}  // namespace vumo_host::detail
