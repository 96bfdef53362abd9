/*
 * Checks that the shared counters occupy one well-formed region of the built plug-in's ELF image
 * and that nothing else reaches into it. check_counter_region must run first: it finds the region
 * through the symbol table, and the other two functions take the CounterRegion it returns.
 * region_reference_problem then judges one decoded instruction at a time, while
 * check_words_into_region goes through the words the loader fills in. Nothing is kept between
 * calls; findings are text, appended to the caller's list or, for an instruction, returned.
 */
#include "counter_region.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "vumo/metering/contract.h"

namespace vumo::metering {
namespace {

// The offset counts from the region's start, so region.start + offset can be compared directly
// with symbol values.
struct Field {
  std::string_view name;
  uint64_t offset;
};
// Each VUMO_BOUNDARY_SHARED_COUNTER entry of boundary.def becomes one row, so names and offsets
// follow the shared definitions and are not repeated here.
constexpr Field kCounters[] = {
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  {names::id, VUMO_METERING_COUNTER_OFFSET_##id},
#include "vumo/boundary.def"
};
constexpr uint64_t kRegionAlignment = 128;

std::string hex(uint64_t value) {
  // The longest result is "0x", 16 digits and the terminating zero, 19 bytes.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// True only for a counter's first byte: an address 4 bytes into a counter is not a counter
// address, so a pointer or symbol there is reported.
bool is_counter_address(const CounterRegion& region, uint64_t address) {
  return std::any_of(std::begin(kCounters), std::end(kCounters),
                     [&](const Field& field) { return region.start + field.offset == address; });
}

std::string where(const CounterRegion& region, uint64_t address) {
  return std::string(names::counters) + "+" + std::to_string(address - region.start);
}

}  // namespace

std::optional<CounterRegion> check_counter_region(const ElfImage& image,
                                                  std::vector<std::string>& violations) {
  const Symbol* found = nullptr;
  for (const Symbol& symbol : image.symbols()) {
    if (symbol.name != names::counters || !symbol.defined) continue;
    // Two definitions leave no single region to measure against, so the check gives up here
    // instead of choosing one.
    if (found != nullptr) {
      violations.push_back(std::string(names::counters) +
                           " is defined twice: the store "
                           "guard checks writes against one region");
      return std::nullopt;
    }
    found = &symbol;
  }
  if (found == nullptr) {
    violations.push_back(std::string(names::counters) +
                         " is not defined: the metering runtime is not linked in");
    return std::nullopt;
  }
  const CounterRegion region{found->value, found->value + VUMO_METERING_COUNTERS_SIZE};
  const std::string name = std::string(names::counters) + " at " + hex(region.start);
  // Size, kind and alignment faults share one message and do not end the check. For alignment, a
  // start of 0x4080 passes (remainder 0), while 0x4040 leaves 64 and is reported.
  if (found->kind != SymbolKind::Object || found->size != VUMO_METERING_COUNTERS_SIZE ||
      region.start % kRegionAlignment != 0) {
    violations.push_back(name + " is not a " + std::to_string(VUMO_METERING_COUNTERS_SIZE) +
                         "-byte object aligned to " + std::to_string(kRegionAlignment) +
                         ": the store guard's one compare would not cover the counters");
  }

  // Each exported counter at its offset.
  for (const Field& field : kCounters) {
    const auto it = std::find_if(
        image.dynamic_symbols().begin(), image.dynamic_symbols().end(),
        [&](const Symbol& symbol) { return symbol.defined && symbol.name == field.name; });
    if (it == image.dynamic_symbols().end()) continue;  // a missing export is reported as such
    // A size below 8, even 0, is accepted; only a larger one would run past the counter's own 8
    // bytes.
    if (it->value != region.start + field.offset || it->size > 8)
      violations.push_back(std::string(field.name) + " at " + hex(it->value) +
                           " is not the 8 bytes at " + names::counters + "+" +
                           std::to_string(field.offset) + ": the store guard would not cover it");
  }

  // Nothing else in the region: any other object there would be written
  // by metered code, and stopped.
  for (const Symbol& symbol : image.symbols()) {
    // A thread-local symbol's value is an offset in the TLS block, not an address, so comparing it
    // with the region could match by chance.
    if (!symbol.defined || symbol.kind == SymbolKind::Section || symbol.kind == SymbolKind::File ||
        symbol.kind == SymbolKind::Tls || !symbol.section)
      continue;
    // Compared by identity, not by name or address, so another symbol at the same start is still
    // examined.
    if (&symbol == found) continue;
    // A symbol without a size counts as one byte. Otherwise a bare label at region.start would end
    // at region.start and pass the next test as lying before the region.
    const uint64_t end = symbol.value + std::max<uint64_t>(symbol.size, 1);
    if (end <= region.start || symbol.value >= region.end) continue;
    if (is_counter_address(region, symbol.value) && symbol.size <= 8)
      continue;  // a counter or an alias
    violations.push_back("symbol " + symbol.name + " at " + hex(symbol.value) + " (" +
                         std::to_string(symbol.size) + " bytes) lies in the counters' region " +
                         name + ", where only the five counters may");
  }

  // The bytes between the counters hold nothing, and the loader writes none.
  if (const auto bytes = image.bytes_at(region.start, VUMO_METERING_COUNTERS_SIZE)) {
    // Goes by 8-byte words and skips those where a counter starts, so a counter's own initial
    // value is not judged here.
    for (uint64_t offset = 0; offset < VUMO_METERING_COUNTERS_SIZE; offset += 8) {
      if (is_counter_address(region, region.start + offset)) continue;
      if (std::any_of(bytes->begin() + offset, bytes->begin() + offset + 8,
                      [](uint8_t byte) { return byte != 0; })) {
        violations.push_back("the counters' region holds data at " +
                             where(region, region.start + offset) + ", which must be empty");
      }
    }
  }
  for (const Relocation& relocation : image.dynamic_relocations()) {
    // A relocation is taken to write 8 bytes: one at region.start - 8 ends exactly at the start
    // and passes, one at region.start + 8 is reported. Counters are not exempt.
    if (relocation.offset + 8 > region.start && relocation.offset < region.end)
      violations.push_back("a dynamic relocation writes " + where(region, relocation.offset) +
                           " when the plug-in is loaded: the counters start as the build set them");
  }
  // Returned even when violations were added, so the caller can still check instructions and words
  // against it.
  return region;
}

std::optional<std::string> region_reference_problem(const Instruction& instruction,
                                                    const CounterRegion& region) {
  if (instruction.target && region.contains(*instruction.target))
    return "jumps or calls into the counters' region (" + where(region, *instruction.target) + ")";
  if (!instruction.memory_operand || !region.contains(*instruction.memory_operand))
    return std::nullopt;
  const uint64_t address = *instruction.memory_operand;
  // Only the exact start passes, and only for LEA, which computes the address without touching
  // memory. A load from the start is reported, and so is a LEA of start + 8.
  if (instruction.opcode.starts_with("LEA") && address == region.start) return std::nullopt;
  return "refers to the counters' region at " + where(region, address) + " (" +
         std::string(instruction.opcode) +
         "): metered code takes only the address of its start, for the store guard's compare";
}

void check_words_into_region(const ElfImage& image, const CounterRegion& region,
                             const std::function<bool(uint64_t)>& in_got,
                             std::vector<std::string>& violations) {
  for (const Relocation& relocation : image.dynamic_relocations()) {
    // These words receive thread-local data, not an address that could lie in the region.
    if (relocation.kind == RelocationKind::TlsDescriptor ||
        relocation.kind == RelocationKind::TlsOffset)
      continue;
    // The signed addend is converted to unsigned, and wrapping addition still gives the right sum:
    // symbol value 0x1010 with addend -0x10 yields 0x1000. Values stay relative to the load base,
    // as region.start is.
    uint64_t value = static_cast<uint64_t>(relocation.addend);
    if (relocation.kind == RelocationKind::Relative) {
      // base + addend
    } else if (relocation.symbol_defined) {
      value += relocation.symbol_value;
    } else {
      continue;  // an import's address
    }
    if (!region.contains(value)) continue;
    // Words holding the budget's or the signature's address are the
    // runtime globals' rule (plugin_checker.cpp), in the GOT or not.
    const uint64_t offset = value - region.start;
    // The signature is taken to lie 8 bytes after the fuel.
    if (offset == VUMO_METERING_COUNTERS_FUEL_OFFSET ||
        offset == VUMO_METERING_COUNTERS_FUEL_OFFSET + 8)
      continue;
    // Both conditions are needed: a GOT slot pointing between counters is reported, and so is a
    // counter's address held outside the GOT. The message below tells the two cases apart.
    if (in_got(relocation.offset) && is_counter_address(region, value)) continue;
    const Section* section = image.section_at(relocation.offset);
    violations.push_back("the word at " + hex(relocation.offset) + " in " +
                         (section ? section->name : std::string("no section")) +
                         " holds the address " + where(region, value) +
                         (in_got(relocation.offset)
                              ? ", which is not a counter's"
                              : ": code could write into the counters through it"));
  }
}

}  // namespace vumo::metering
