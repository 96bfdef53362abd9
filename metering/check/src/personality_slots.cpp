/*
 * Goes through the personality references of the unwind tables and compares each with the address
 * where the caller found the runtime's routine. A direct reference is compared at once. An
 * indirect one must first lie in the range made read-only after load, and then its relocation
 * tells which address the loader will put there. Each reference adds at most one violation,
 * because every failed step moves on to the next reference.
 */
#include "personality_slots.h"

#include <cinttypes>
#include <cstdio>

#include "elf_image.h"
#include "unwind_tables.h"
#include "vumo/metering/contract.h"

namespace vumo::metering {
namespace {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// The address of the plug-in's own the loader writes into the slot at
// `slot`, if a relocation says so; else what the slot holds, for messages.
std::optional<uint64_t> relocated_value(const ElfImage& image, uint64_t slot, std::string& held) {
  // The relocation decides, not the bytes in the file, because the loader overwrites the slot when
  // it applies it.
  const Relocation* relocation = image.relocation_at(slot);
  held = "no address the loader writes";
  if (relocation == nullptr) return std::nullopt;
  // The addend is an address relative to the load base, as are symbol values and `routine`, so
  // they compare without knowing where the plug-in gets loaded.
  if (relocation->kind == RelocationKind::Relative)
    return static_cast<uint64_t>(relocation->addend);
  if (relocation->symbol.empty()) return std::nullopt;
  if (relocation->symbol_defined)
    return relocation->symbol_value + static_cast<uint64_t>(relocation->addend);
  // An import's address is known only at load time, so the message gives its name instead.
  held = "the address of " + relocation->symbol;
  return std::nullopt;
}

std::string slot_place(const ElfImage& image, uint64_t slot) {
  const Section* section = image.section_at(slot);
  return hex(slot) + (section != nullptr ? " in " + section->name : std::string(" in no section"));
}

}  // namespace

void check_personality_slots(const ElfImage& image, std::optional<uint64_t> routine,
                             std::vector<std::string>& violations) {
  const std::string runtime_routine =
      "the metering runtime's personality routine " + std::string(names::personality);
  for (const PersonalityReference& reference : personality_references(image)) {
    const std::string cie = "the unwind information's CIE at " + hex(reference.cie);
    if (!reference.pointer) {
      violations.push_back(cie + " names a personality the checker cannot read");
      continue;
    }
    // Without the routine, every reference that could be read is refused; a plug-in whose tables
    // name no personality still passes.
    if (!routine) {
      violations.push_back(cie + " names a personality, but " + runtime_routine +
                           " is not linked in: the C++ runtime's own would read exception "
                           "records metered code can write");
      continue;
    }
    if (!reference.indirect) {
      if (*reference.pointer != *routine)
        violations.push_back(cie + " names the personality at " + hex(*reference.pointer) +
                             ", not " + runtime_routine);
      continue;
    }
    const uint64_t slot = *reference.pointer;
    const auto& relro = image.relro();
    // All 8 bytes of the pointer must lie inside. With a range of 0x1000 bytes at 0x3000, a slot
    // at 0x3ff8 ends at 0x4000 and passes, while one at 0x3ffc is refused.
    if (!relro || slot < relro->address || slot + 8 > relro->address + relro->size) {
      violations.push_back(cie + " reads its personality through the slot at " +
                           slot_place(image, slot) +
                           ", which stays writable after load (outside PT_GNU_RELRO): a metered "
                           "write there would name the next personality the unwinder calls");
      continue;
    }
    std::string held;
    const auto value = relocated_value(image, slot, held);
    if (!value || *value != *routine)
      violations.push_back(cie + " reads its personality through the slot at " +
                           slot_place(image, slot) + ", which holds " +
                           (value ? hex(*value) : held) + ", not " + runtime_routine);
  }
}

}  // namespace vumo::metering
