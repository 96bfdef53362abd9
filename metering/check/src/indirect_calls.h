// Indirect calls of metered code reach only the entries of the plug-in's own
// functions. The metering pass has the code generator check each call
// through a computed address at its target:
//
//   lea  __ehdr_start(%rip), %B  ; the image's start
//   sub  %B, %D               ; D: a copy of the target, now its distance
//   cmp  $SIZE, %D            ; SIZE: __vumo_image_code_size, from the link
//   jae  trap                 ; outside the plug-in's code: ud2
//   ...
//   mov  $-ID, %r10d         ; the call's type id, negated
//   add  -4(%REG), %r10d     ; plus the 32 bits in front of the target
//   je   1f                  ; zero: the target carries the call's id
//   ud2                      ; else the process stops with SIGILL
//   1: call *%REG
//
// and every function that may be called so carries its id in a prefix
// right before its entry, fill then `mov $ID, %eax` (never run: the entry
// is after it). What the checker proves: every indirect call of metered
// code is such a sequence that nothing jumps into, or a call through the
// GOT slot of an import; that on every path to the call its target was
// compared with the plug-in's own code and found inside (a data flow over
// the registers, whichever ones and in whatever order the range check was
// emitted), so no checked call reaches code of another library, whatever
// the 4 bytes in front of it; and each id the calls compare with occurs in
// the plug-in's executable bytes only as the prefix of a metered function's
// entry, so no checked call can land anywhere else in the plug-in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "elf_image.h"
#include "function_flow.h"
#include "machine_code.h"

namespace vumo::metering {

// The id a type prefix carries, when `bytes` are one: single-byte nops,
// then `mov $ID, %eax`, nothing more.
std::optional<uint32_t> type_prefix_id(std::span<const uint8_t> bytes);

// A type prefix, just before the entry of the function it types.
struct TypePrefix {
  uint64_t start = 0;
  uint64_t entry = 0;  // where its bytes end: the function's first instruction
  uint32_t type_id = 0;
};

struct CallFinding {
  uint64_t address = 0;  // the call, or the place of the id
  std::string what;
};

// What check_indirect_calls needs of the plug-in.
struct CallSiteContext {
  const X86Decoder& decoder;
  // File bytes of loaded memory at an address, if present.
  std::function<std::optional<std::span<const uint8_t>>(uint64_t address, uint64_t size)> bytes_at;
  // Whether `address` is a GOT slot holding an import's address (read-only
  // once the plug-in is loaded).
  std::function<bool(uint64_t address)> is_import_slot;
  // Whether `address` is a GOT slot of a TLS descriptor (R_X86_64_TLSDESC):
  // the loader writes its resolver there, read-only once the plug-in is
  // loaded.
  std::function<bool(uint64_t address)> is_tls_descriptor_slot;
  // The plug-in's own code, as addresses of the image (its start is 0):
  // from the first page it loads to the end of its last executable section.
  uint64_t own_code_start = 0;
  uint64_t own_code_end = 0;
};

// The indirect calls of one metered function: each one without the checks
// before it is a finding, unless it calls an import through its GOT slot
// (directly, or through a register that holds the slot's value on every path
// to the call), or is the call of a TLS descriptor's resolver: `call
// *(%rax)` right after `lea SLOT(%rip), %rax` of a descriptor slot, with no
// branch to the call itself. The ids its checks compare with go into `type_ids`
// (with the address of one such call).
std::vector<CallFinding> check_indirect_calls(const FunctionCode& function,
                                              const CallSiteContext& context,
                                              std::map<uint32_t, uint64_t>& type_ids);

// The host's callback table reaches metered code only as entry_point's third
// argument, and only entry_point records the save_solution in it: the calls
// of the runtime routine at `record` in one metered function are findings
// unless the function is entry_point (`is_entry_point`) and, on every path
// from its entry to the call, rdx still holds the argument (no call and no
// write of rdx before it). Direct calls and jumps to an export (where
// `is_export` holds: its entry or its PLT stub) are findings too: only the
// host calls them.
std::vector<CallFinding> check_callback_records(const FunctionCode& function, bool is_entry_point,
                                                std::optional<uint64_t> record,
                                                const std::function<bool(uint64_t)>& is_export,
                                                const X86Decoder& decoder);

// Every place in the plug-in's executable sections where one of `type_ids`
// occurs other than as the id of a prefix in `prefixes` (by the prefix's
// entry) typing a function for which `is_metered_entry` holds.
std::vector<CallFinding> check_type_id_places(
    const ElfImage& image, const std::map<uint32_t, uint64_t>& type_ids,
    const std::map<uint64_t, TypePrefix>& prefixes,
    const std::function<bool(uint64_t entry)>& is_metered_entry);

}  // namespace vumo::metering
