// A read-only view of one ELF x86-64 shared object: its sections, both symbol
// tables, its dynamic relocations and the libraries it needs, decoded into
// plain records so that the checks need no ELF library of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vumo::metering {

// The file is missing, unreadable, not an ELF x86-64 shared object, or malformed.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Section {
  std::string name;
  uint64_t address = 0;
  uint64_t size = 0;
  bool allocated = false;
  bool executable = false;
  bool writable = false;
  bool thread_local_data = false;  // .tdata, .tbss: the image of each thread's block
  // Empty for sections that occupy no file bytes (.bss, .tbss).
  std::span<const uint8_t> bytes;
};

enum class SymbolKind { NoType, Object, Function, IndirectFunction, Section, File, Tls, Other };
enum class SymbolBinding { Local, Global, Weak, Other };

struct Symbol {
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
  SymbolKind kind = SymbolKind::NoType;
  SymbolBinding binding = SymbolBinding::Local;
  bool defined = false;
  // Index into ElfImage::sections() for a symbol defined in a section.
  std::optional<std::size_t> section;
};

enum class RelocationKind {
  Relative,       // base + addend
  IRelative,      // the result of calling the resolver at base + addend, at load time
  Absolute,       // symbol + addend (R_X86_64_64)
  GlobalData,     // a GOT slot holding the symbol's address
  JumpSlot,       // a PLT slot holding the symbol's address
  TlsDescriptor,  // a TLS descriptor (R_X86_64_TLSDESC): resolver and argument
  TlsOffset,      // the thread-pointer offset of a thread-local (R_X86_64_TPOFF64)
  Other,
};

struct Relocation {
  uint64_t offset = 0;
  RelocationKind kind = RelocationKind::Other;
  uint32_t type = 0;  // R_X86_64_*
  int64_t addend = 0;
  // The referenced symbol, when there is one.
  std::string symbol;
  bool symbol_defined = false;
  uint64_t symbol_value = 0;
};

// An address range the loader walks at load or unload time (DT_INIT_ARRAY...).
struct AddressRange {
  uint64_t address = 0;
  uint64_t size = 0;
};

// Dynamic tags of the GNU loader that LLVM's ELF header does not name.
inline constexpr int64_t kDtAudit = 0x6ffffefc;     // DT_AUDIT: an auditor for this object
inline constexpr int64_t kDtDepAudit = 0x6ffffefb;  // DT_DEPAUDIT: an auditor for its dependencies

struct DynamicEntry {
  int64_t tag = 0;
  uint64_t value = 0;
};

struct DynamicInfo {
  std::vector<DynamicEntry> entries;  // in file order, up to DT_NULL
  std::vector<std::string> needed;
  // The string-valued entries (DT_RPATH, DT_RUNPATH, DT_AUXILIARY, ...), read
  // from the dynamic string table: (tag, text).
  std::vector<std::pair<int64_t, std::string>> strings;
  std::optional<uint64_t> init;  // DT_INIT
  std::optional<uint64_t> fini;  // DT_FINI
  std::optional<AddressRange> init_array, fini_array, preinit_array;
};

class ElfImage {
 public:
  // Reads and decodes the file; throws InputError naming the path and the fault.
  static ElfImage load(const std::string& path);

  // Sections point into the image's own copy of the file: moving keeps them valid.
  ElfImage(ElfImage&&) noexcept = default;
  ElfImage& operator=(ElfImage&&) noexcept = default;
  ElfImage(const ElfImage&) = delete;
  ElfImage& operator=(const ElfImage&) = delete;

  const std::string& path() const { return path_; }
  const std::vector<Section>& sections() const { return sections_; }
  // The static symbol table; empty, with has_symtab() false, when stripped.
  const std::vector<Symbol>& symbols() const { return symbols_; }
  bool has_symtab() const { return has_symtab_; }
  const std::vector<Symbol>& dynamic_symbols() const { return dynamic_symbols_; }
  const std::vector<Relocation>& dynamic_relocations() const { return relocations_; }
  const DynamicInfo& dynamic() const { return dynamic_; }
  // What the loader makes read-only once it has relocated the image
  // (PT_GNU_RELRO), if the file has such a segment.
  const std::optional<AddressRange>& relro() const { return relro_; }

  // The section whose address range holds `address`, if any.
  const Section* section_at(uint64_t address) const;
  // File bytes of loaded memory [address, address + size), if all present.
  std::optional<std::span<const uint8_t>> bytes_at(uint64_t address, uint64_t size) const;
  // The dynamic relocation applied at `address`, if any.
  const Relocation* relocation_at(uint64_t address) const;

 private:
  ElfImage() = default;

  std::string path_;
  std::vector<uint8_t> file_;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
  bool has_symtab_ = false;
  std::vector<Symbol> dynamic_symbols_;
  std::optional<AddressRange> relro_;
  std::vector<Relocation> relocations_;  // sorted by offset
  DynamicInfo dynamic_;
};

}  // namespace vumo::metering
