/*
 * Decides whether a linked plug-in carries a runtime routine unchanged at a given address.
 * TemplateReader takes in relocatable objects and archives, gathers their sections, function
 * symbols and relocations, and in the end cuts the sections into routines. For one such routine
 * FieldChecker compares the bytes the linker had no reason to touch and then follows each
 * relocated field to see that it leads to the same thing as in the object. The answer is empty
 * when all agrees, otherwise a text on the first difference; input that cannot be read goes to
 * fail_input instead.
 */
#include "code_templates.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "elf_image.h"
#include "llvm/BinaryFormat/ELF.h"
#include "llvm/Object/Archive.h"
#include "llvm/Object/Binary.h"
#include "llvm/Object/ELF.h"
#include "llvm/Object/ELFObjectFile.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/MemoryBuffer.h"
#include "machine_code.h"
#include "malformed_input.h"

namespace vumo::metering {
namespace {

namespace elf = llvm::ELF;
using ElfFile = llvm::object::ELF64LEFile;
using ElfShdr = ElfFile::Elf_Shdr;

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// The sections the linker joins across objects, in link order, so that the
// routines split over them (_init, _fini) come out whole.
bool is_joined(llvm::StringRef name) { return name == ".init" || name == ".fini"; }

// Relocations are held per section, since where each routine ends is known only once all symbols
// are read. finish() copies them into the routines that contain them.
struct Reference {
  std::size_t section;  // the relocated section
  TemplateField field;  // offset within that section
};

// Call add_file for each input in link order, since the pieces of .init and .fini are appended as
// they come, and then finish once: it moves the templates out.
class TemplateReader {
 public:
  void add_file(const std::string& path) {
    auto buffer =
        llvm::MemoryBuffer::getFile(path, /*IsText=*/false, /*RequiresNullTerminator=*/false);
    if (!buffer) fail_input(path, "cannot read the file (" + buffer.getError().message() + ")");
    auto binary = llvm::object::createBinary((*buffer)->getMemBufferRef());
    if (!binary) {
      llvm::consumeError(binary.takeError());
      fail_input(path, "not an ELF relocatable object or archive");
    }
    if (auto* archive = llvm::dyn_cast<llvm::object::Archive>(binary->get())) {
      llvm::Error error = llvm::Error::success();
      for (const auto& child : archive->children(error)) {
        const std::string member = take_input(child.getName(), path, "archive member name").str();
        auto member_binary = take_input(child.getAsBinary(), path, "archive member");
        add_object(*member_binary, path + "(" + member + ")");
      }
      // children() ends the loop early on a broken archive and leaves the reason here, so it has
      // to be looked at after the loop.
      if (error) fail_input(path, "malformed archive: " + llvm::toString(std::move(error)));
    } else {
      add_object(*binary->get(), path);
    }
    buffers_.push_back(std::move(*buffer));
  }

  CodeTemplates finish() {
    for (const Candidate& candidate : candidates_) {
      const TemplateSection& section = templates_.sections[candidate.section];
      uint64_t end = section.size;
      // With routines of no stated size at 0 and 0x10 in a section of 0x1b bytes, the first ends
      // at 0x10 and the second at 0x1b. Others at the same offset are passed over, so two names of
      // one routine both get its full length.
      if (candidate.size != 0) {
        end = candidate.offset + candidate.size;
      } else {
        // Start files carry no sizes: a routine reaches the next one.
        for (const Candidate& other : candidates_)
          if (other.section == candidate.section && other.offset > candidate.offset)
            end = std::min(end, other.offset);
      }
      // Drops empty ranges and those with no bytes behind them, as in a NOBITS section, whose size
      // is set while its bytes stay empty.
      if (end <= candidate.offset || end > section.bytes.size()) continue;
      RoutineTemplate routine;
      routine.name = candidate.name;
      routine.object = candidate.object;
      routine.section = candidate.section;
      routine.offset = candidate.offset;
      routine.bytes.assign(section.bytes.begin() + static_cast<std::ptrdiff_t>(candidate.offset),
                           section.bytes.begin() + static_cast<std::ptrdiff_t>(end));
      for (const Reference& reference : references_) {
        if (reference.section != candidate.section) continue;
        if (reference.field.offset < candidate.offset || reference.field.offset >= end) continue;
        TemplateField field = reference.field;
        field.offset -= candidate.offset;
        routine.fields.push_back(std::move(field));
      }
      std::sort(routine.fields.begin(), routine.fields.end(),
                [](const TemplateField& a, const TemplateField& b) { return a.offset < b.offset; });
      templates_.routines.push_back(std::move(routine));
    }
    return std::move(templates_);
  }

 private:
  struct Candidate {
    std::string name, object;
    std::size_t section;
    uint64_t offset, size;
  };

  // Works in three passes, each needing the one before: sections get their place among the
  // templates, symbols are turned into offsets there, and relocations are tied to both. Symbols
  // defined in, and relocations applied to, a section without a place are left out.
  void add_object(llvm::object::Binary& binary, const std::string& label) {
    auto* object = llvm::dyn_cast<llvm::object::ELF64LEObjectFile>(&binary);
    if (object == nullptr || object->getELFFile().getHeader().e_machine != elf::EM_X86_64)
      fail_input(label, "not an ELF x86-64 relocatable object");
    const ElfFile& file = object->getELFFile();
    if (file.getHeader().e_type != elf::ET_REL) fail_input(label, "not a relocatable object");
    const auto headers = take_input(file.sections(), label, "section headers");

    // Where each allocated section of this object lands among the templates.
    std::map<std::size_t, std::pair<std::size_t, uint64_t>> placed;  // index -> (template, shift)
    for (std::size_t index = 0; index < headers.size(); ++index) {
      const ElfShdr& header = headers[index];
      if ((header.sh_flags & elf::SHF_ALLOC) == 0) continue;
      const std::string name = take_input(file.getSectionName(header), label, "section name").str();
      std::vector<uint8_t> bytes;
      if (header.sh_type != elf::SHT_NOBITS) {
        const auto contents =
            take_input(file.getSectionContents(header), label, "section contents");
        bytes.assign(contents.begin(), contents.end());
      }
      if (is_joined(name)) {
        // The map value is the index the new section is about to get, so it is taken before the
        // push. The section keeps the label of the first object that brought a piece.
        auto [it, fresh] = joined_.try_emplace(name, templates_.sections.size());
        if (fresh) templates_.sections.push_back({name, label, 0, false, false, {}, {}});
        TemplateSection& section = templates_.sections[it->second];
        const uint64_t align = std::max<uint64_t>(header.sh_addralign, 1);
        // After 5 bytes, a piece aligned to 4 gets three fill bytes in front and starts at 8,
        // which becomes its shift.
        while (section.size % align != 0) {
          section.bytes.push_back(0xcc);  // the linker's fill between code pieces
          ++section.size;
        }
        placed[index] = {it->second, section.size};
        section.bytes.insert(section.bytes.end(), bytes.begin(), bytes.end());
        section.size += header.sh_size;
        continue;
      }
      TemplateSection section;
      section.name = name;
      section.object = label;
      section.size = header.sh_size;
      // With both flags the linker may merge equal strings and move them, so direct() compares
      // such strings by content and not by address.
      section.strings = (header.sh_flags & elf::SHF_MERGE) && (header.sh_flags & elf::SHF_STRINGS);
      section.tls = (header.sh_flags & elf::SHF_TLS) != 0;
      section.bytes = std::move(bytes);
      placed[index] = {templates_.sections.size(), 0};
      templates_.sections.push_back(std::move(section));
    }

    const ElfShdr* symbol_table = nullptr;
    for (const ElfShdr& header : headers)
      if (header.sh_type == elf::SHT_SYMTAB) symbol_table = &header;
    // A piece of the start files (crtn.o) may have no symbols at all.
    llvm::ArrayRef<ElfFile::Elf_Sym> symbols;
    llvm::StringRef names;
    if (symbol_table != nullptr) {
      symbols = take_input(file.symbols(symbol_table), label, "symbols");
      names = take_input(file.getStringTableForSymtab(*symbol_table), label, "symbol names");
    }

    // Entry 0 of an ELF symbol table is a null symbol. Only the walk skips it: symbols itself
    // keeps the entry, so that relocation indices still fit. drop_front must not be called on an
    // empty list.
    for (const auto& symbol : symbols.empty() ? symbols : symbols.drop_front()) {
      // Undefined symbols carry section index 0, which is not an allocated section and so has no
      // place.
      const auto where = placed.find(symbol.st_shndx);
      if (where == placed.end()) continue;
      const auto type = symbol.getType();
      if (type == elf::STT_SECTION || type == elf::STT_FILE) continue;
      const std::string name = take_input(symbol.getName(names), label, "symbol name").str();
      if (name.empty()) continue;
      const auto [section, shift] = where->second;
      templates_.sections[section].symbols.emplace_back(name, shift + symbol.st_value);
      if (type == elf::STT_FUNC)
        candidates_.push_back({name, label, section, shift + symbol.st_value, symbol.st_size});
    }

    for (const ElfShdr& header : headers) {
      if (header.sh_type == elf::SHT_REL)
        fail_input(label, "has REL relocations; x86-64 objects use RELA");
      if (header.sh_type != elf::SHT_RELA) continue;
      const auto target = placed.find(header.sh_info);
      if (target == placed.end()) continue;  // debug information and the like
      for (const auto& rela : take_input(file.relas(header), label, "relocations")) {
        TemplateField field;
        field.offset = target->second.second + rela.r_offset;
        field.type = rela.getType(false);
        field.addend = rela.r_addend;
        const uint32_t index = rela.getSymbol(false);
        if (index != 0) {
          if (index >= symbols.size()) fail_input(label, "relocation symbol index out of range");
          const auto& symbol = symbols[index];
          // A section symbol is identified by section and offset alone, so its name is left empty,
          // which the later steps test for.
          if (symbol.getType() != elf::STT_SECTION)
            field.symbol = take_input(symbol.getName(names), label, "relocation symbol name").str();
          if (const auto it = placed.find(symbol.st_shndx); it != placed.end()) {
            field.section = it->second.first;
            // Without the addend, which the checks add themselves: a symbol at 0x10 in a piece
            // shifted by 8 gives 0x18.
            field.section_offset = it->second.second + symbol.st_value;
          }
        }
        references_.push_back({target->second.first, std::move(field)});
      }
    }
  }

  CodeTemplates templates_;
  std::vector<Candidate> candidates_;
  std::vector<Reference> references_;
  std::map<std::string, std::size_t> joined_;
  std::vector<std::unique_ptr<llvm::MemoryBuffer>> buffers_;
};

// Goes from the last byte to the first, so 78 56 34 12 gives 0x12345678. The span must hold at
// least width bytes, and width is at most 8.
uint64_t read_le(std::span<const uint8_t> bytes, std::size_t width) {
  uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// Bytes a relocation of this type fills in; nothing for types the checker
// cannot follow.
std::optional<std::size_t> field_width(uint32_t type) {
  // A width of 0 is a known type that changes no bytes, whereas nothing makes run() reject the
  // routine. A type added here also needs a case in check().
  switch (type) {
    case elf::R_X86_64_PC32:
    case elf::R_X86_64_PLT32:
    case elf::R_X86_64_GOTPCREL:
    case elf::R_X86_64_GOTPCRELX:
    case elf::R_X86_64_REX_GOTPCRELX:
    case elf::R_X86_64_GOTPC32_TLSDESC:
    case elf::R_X86_64_GOTTPOFF:
    case elf::R_X86_64_DTPOFF32:
      return 4;
    case elf::R_X86_64_64:
      return 8;
    case elf::R_X86_64_TLSDESC_CALL:
      return 0;
    default:
      return std::nullopt;
  }
}

// Follows the fields of one routine placed at `address` in the plug-in.
class FieldChecker {
 public:
  // Keeps references to the templates, routine and plug-in, so they must outlive the checker. Use
  // one for a single run, as ends_ is not cleared between runs.
  FieldChecker(const CodeTemplates& templates, const RoutineTemplate& routine,
               const LinkedPlugin& plugin, uint64_t address)
      : templates_(templates), routine_(routine), plugin_(plugin), address_(address) {}

  // The code must be as long as the routine's bytes, which mismatch() sees to. The order counts:
  // check() relies on the widths and bounds tested in the first loop and on the instruction ends
  // from decode().
  std::optional<std::string> run(std::span<const uint8_t> code) {
    // The bytes the linker may change: the fields, and the opcodes of the
    // GOT loads and calls it may relax into direct ones.
    std::vector<bool> free(code.size(), false);
    for (const TemplateField& field : routine_.fields) {
      const auto width = field_width(field.type);
      if (!width)
        return "the runtime object " + routine_.object + " has a relocation of type " +
               std::to_string(field.type) + " at +" + hex(field.offset) +
               " that the checker cannot follow";
      if (field.offset + *width > code.size()) return "a relocation lies outside the routine";
      for (std::size_t i = 0; i < *width; ++i) free[field.offset + i] = true;
      // The two bytes before the field are the opcode and ModRM. For 48 8b 05 with its field at +3
      // this frees +1 and +2, while the prefix at +0 must still match; check() then judges the
      // freed pair.
      if (relaxable(field) && field.offset >= 2)
        free[field.offset - 2] = free[field.offset - 1] = true;
    }
    for (std::size_t i = 0; i < code.size(); ++i)
      if (!free[i] && code[i] != routine_.bytes[i]) return "its code differs at +" + hex(i);
    decode(code);
    for (const TemplateField& field : routine_.fields)
      if (auto problem = check(field, code)) return "at +" + hex(field.offset) + ": " + *problem;
    return std::nullopt;
  }

 private:
  // Plain GOTPCREL is not among them, so its opcode bytes must match exactly.
  static bool relaxable(const TemplateField& field) {
    return field.type == elf::R_X86_64_GOTPCRELX || field.type == elf::R_X86_64_REX_GOTPCRELX;
  }

  // Instruction ends, for the effective address of a RIP-relative field.
  void decode(std::span<const uint8_t> code) {
    for (uint64_t offset = 0; offset < code.size();) {
      const auto instruction = plugin_.decoder.decode(code.subspan(offset), address_ + offset);
      // Stops at the first bytes that do not decode; fields after them have no instruction end.
      if (!instruction) break;
      ends_.emplace_back(offset, offset + instruction->size);
      offset += instruction->size;
    }
  }

  std::optional<uint64_t> instruction_end(uint64_t field_offset) const {
    for (const auto& [start, end] : ends_)
      if (field_offset >= start && field_offset < end) return end;
    return std::nullopt;
  }

  // The one defined symbol of the plug-in with this name: an exported one
  // first (what the host sees), else the only one in the symbol table.
  std::optional<uint64_t> unique_symbol(const std::string& name, bool tls) const {
    // Thread-local symbols hold offsets and not addresses, so a match must be of the kind asked
    // for.
    for (const Symbol& symbol : plugin_.image.dynamic_symbols())
      if (symbol.defined && symbol.name == name && (symbol.kind == SymbolKind::Tls) == tls)
        return symbol.value;
    std::optional<uint64_t> found;
    int count = 0;
    for (const Symbol& symbol : plugin_.image.symbols())
      if (symbol.defined && symbol.name == name && (symbol.kind == SymbolKind::Tls) == tls) {
        found = symbol.value;
        ++count;
      }
    // Two local symbols of one name leave open which is meant, so that counts as not found.
    return count == 1 ? found : std::nullopt;
  }

  // Where a template section starts in the plug-in (for a thread-local one,
  // its offset in the plug-in's thread-local block), from the symbols
  // defined in it. The routine's own section lies where the routine does.
  std::optional<uint64_t> placement(std::size_t index, std::string& why) const {
    // A routine at 0x40 of its section, found at 0x1040, puts the section at 0x1000.
    if (index == routine_.section) return address_ - routine_.offset;
    const TemplateSection& section = templates_.sections[index];
    // Each symbol that is found names a base, its value less its offset in the section; 0x5010
    // with offset 0x10 gives 0x5000. They must all agree, so the set has to end with one entry.
    std::set<uint64_t> bases;
    for (const auto& [name, offset] : section.symbols)
      if (const auto value = unique_symbol(name, section.tls)) bases.insert(*value - offset);
    if (bases.size() == 1) return *bases.begin();
    why = bases.empty()
              ? "no symbol of " + section.name + " is defined once in the plug-in"
              : "the symbols of " + section.name + " are not laid out as in " + section.object;
    return std::nullopt;
  }

  // The address (or thread-local offset) that the field refers to, before its addend.
  std::optional<uint64_t> referent(const TemplateField& field, std::string& why) const {
    // This name stands for the start of the module's own thread-local block, where offsets count
    // from 0.
    if (field.symbol == "_TLS_MODULE_BASE_") return 0;
    // A call of another routine of the same object leads to that routine
    // wherever the plug-in has it (a copy of one routine does not bring
    // its neighbours along); that routine is recognised by its own code.
    if (field.section == routine_.section && !field.symbol.empty()) {
      const auto value = unique_symbol(field.symbol, false);
      if (!value) why = field.symbol + " is not defined once in the plug-in";
      return value;
    }
    if (field.section) {
      const auto base = placement(*field.section, why);
      if (!base) return std::nullopt;
      return *base + field.section_offset;
    }
    // Defined in another object of the runtime: found by its name.
    const auto value = unique_symbol(field.symbol, is_tls_field(field));
    if (!value) why = field.symbol + " is not defined once in the plug-in";
    return value;
  }

  static bool is_tls_field(const TemplateField& field) {
    return field.type == elf::R_X86_64_GOTTPOFF || field.type == elf::R_X86_64_GOTPC32_TLSDESC ||
           field.type == elf::R_X86_64_DTPOFF32;
  }

  // The plug-in's GOT slot (or other word) at `slot` holds the referent.
  std::optional<std::string> slot_holds(uint64_t slot, const TemplateField& field, bool tls) const {
    const Relocation* relocation = plugin_.image.relocation_at(slot);
    const std::string where = "the slot at " + hex(slot);
    if (relocation == nullptr) return where + " has no dynamic relocation";
    // The loader resolves a named relocation by name, so names are compared; one without a name
    // carries the referent in its addend.
    if (!relocation->symbol.empty()) {
      if (relocation->symbol == field.symbol) return std::nullopt;
      return where + " holds " + relocation->symbol + ", not " + field.symbol;
    }
    std::string why;
    const auto value = referent(field, why);
    if (!value) return why;
    const bool kind_fits = tls ? relocation->kind == RelocationKind::TlsDescriptor ||
                                     relocation->kind == RelocationKind::TlsOffset
                               : relocation->kind == RelocationKind::Relative;
    if (!kind_fits) return where + " is not relocated the way the runtime's reference needs";
    if (static_cast<uint64_t>(relocation->addend) != *value)
      return where + " refers to " + hex(static_cast<uint64_t>(relocation->addend)) + ", not " +
             hex(*value);
    return std::nullopt;
  }

  // A direct PC-relative reference: `target` is symbol + addend in the plug-in.
  std::optional<std::string> direct(const TemplateField& field, uint64_t target,
                                    std::span<const uint8_t> code) const {
    if (field.section && templates_.sections[*field.section].strings) {
      // Mergeable strings may move: compare the string the code points at.
      const auto end = instruction_end(field.offset);
      if (!end) return "cannot decode the instruction that holds the field";
      // A PC-relative offset counts from the end of the instruction, so the addend is the string's
      // offset less 4 and less these bytes. An addend of 0x1c with nothing after the field means
      // offset 0x20; a one-byte immediate after it would make it 0x21.
      const uint64_t after = *end - field.offset - 4;  // bytes of the instruction after the field
      const TemplateSection& strings = templates_.sections[*field.section];
      const uint64_t wanted =
          field.section_offset + static_cast<uint64_t>(field.addend) + 4 + after;
      const uint64_t actual = target + 4 + after;
      if (wanted >= strings.bytes.size()) return "the string lies outside " + strings.name;
      for (uint64_t i = 0;; ++i) {
        // Runs up to and including the NUL, so the tail of a longer merged string also passes.
        const auto byte = plugin_.image.bytes_at(actual + i, 1);
        if (wanted + i >= strings.bytes.size() || !byte || (*byte)[0] != strings.bytes[wanted + i])
          return "the string at " + hex(actual) + " is not the runtime's";
        if (strings.bytes[wanted + i] == 0) return std::nullopt;
      }
    }
    (void)code;
    // An empty section holds nothing to compare (the start files' list of
    // transactional-memory clones).
    if (field.section && templates_.sections[*field.section].size == 0) return std::nullopt;
    if (!field.section && !field.symbol.empty()) {
      // A call of an import goes through its PLT stub.
      const uint64_t callee = target - static_cast<uint64_t>(field.addend);
      if (const auto import = plugin_.import_behind_stub(callee)) {
        if (*import == field.symbol) return std::nullopt;
        return "leads to the stub of " + *import + ", not " + field.symbol;
      }
    }
    std::string why;
    const auto value = referent(field, why);
    if (!value) return why;
    if (target != *value + static_cast<uint64_t>(field.addend))
      return "leads to " + hex(target) + ", not to " +
             (field.symbol.empty() ? templates_.sections[*field.section].name : field.symbol) +
             " at " + hex(*value + static_cast<uint64_t>(field.addend));
    return std::nullopt;
  }

  std::optional<std::string> check(const TemplateField& field,
                                   std::span<const uint8_t> code) const {
    const uint64_t place = address_ + field.offset;
    const auto width = *field_width(field.type);
    const uint64_t raw = width == 0 ? 0 : read_le(code.subspan(field.offset, width), width);
    // Sign-extended so that backward references work by unsigned wrap-around: fc ff ff ff becomes
    // -4.
    const auto rel32 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(raw)));
    const uint64_t target = place + rel32;
    // For GOT references this is the address of the slot; the addend only makes up for the
    // distance to the instruction's end.
    const uint64_t slot = target - static_cast<uint64_t>(field.addend);
    switch (field.type) {
      case elf::R_X86_64_PC32:
      case elf::R_X86_64_PLT32:
        return direct(field, target, code);
      case elf::R_X86_64_GOTPCREL:
      case elf::R_X86_64_GOTPCRELX:
      case elf::R_X86_64_REX_GOTPCRELX: {
        const uint8_t* was = &routine_.bytes[field.offset - 2];
        const uint8_t* now = &code[field.offset - 2];
        if (was[0] == now[0] && was[1] == now[1]) return slot_holds(slot, field, false);
        // The linker turned a load of the address into its computation, or
        // a call through the GOT into a direct call.
        const bool load_to_lea = was[0] == 0x8b && now[0] == 0x8d && was[1] == now[1];
        const bool call_to_direct =
            was[0] == 0xff && was[1] == 0x15 && now[0] == 0x67 && now[1] == 0xe8;
        if (!load_to_lea && !call_to_direct) return "its opcode differs from the runtime's";
        return direct(field, target, code);
      }
      case elf::R_X86_64_GOTPC32_TLSDESC:
      case elf::R_X86_64_GOTTPOFF:
        return slot_holds(slot, field, true);
      case elf::R_X86_64_DTPOFF32: {
        std::string why;
        // This field is not PC-relative: its value is itself the offset in the thread-local block,
        // and rel32 serves only as the sign-extended number.
        const auto value = referent(field, why);
        if (!value) return why;
        if (rel32 != *value + static_cast<uint64_t>(field.addend))
          return "the thread-local offset is " + hex(rel32) + ", not that of " + field.symbol;
        return std::nullopt;
      }
      case elf::R_X86_64_64: {
        // The loader writes this word, so its relocation is judged and not the bytes in the file.
        const Relocation* relocation = plugin_.image.relocation_at(place);
        if (relocation != nullptr && relocation->symbol == field.symbol && !field.symbol.empty())
          return std::nullopt;
        std::string why;
        const auto value = referent(field, why);
        if (!value) return why;
        if (relocation == nullptr || relocation->kind != RelocationKind::Relative ||
            static_cast<uint64_t>(relocation->addend) !=
                *value + static_cast<uint64_t>(field.addend))
          return "the address word is not relocated to its referent";
        return std::nullopt;
      }
      case elf::R_X86_64_TLSDESC_CALL:
        // The mark on the call through a TLS descriptor covers no bytes; the call itself was
        // compared in run().
        return std::nullopt;
      default:
        return "relocation type " + std::to_string(field.type) + " cannot be followed";
    }
  }

  const CodeTemplates& templates_;
  const RoutineTemplate& routine_;
  const LinkedPlugin& plugin_;
  const uint64_t address_;
  std::vector<std::pair<uint64_t, uint64_t>> ends_;
};

}  // namespace

// The first routine read wins when names repeat. The pointer is into routines and does not outlast
// a reallocation of that vector.
const RoutineTemplate* CodeTemplates::find(const std::string& name) const {
  for (const RoutineTemplate& routine : routines)
    if (routine.name == name) return &routine;
  return nullptr;
}

CodeTemplates load_code_templates(const std::vector<std::string>& paths) {
  TemplateReader reader;
  for (const std::string& path : paths) reader.add_file(path);
  return reader.finish();
}

// The routine must come from these same templates, as its section indices point into them.
std::optional<std::string> mismatch(const CodeTemplates& templates, const RoutineTemplate& routine,
                                    const LinkedPlugin& plugin, uint64_t address) {
  const auto code = plugin.image.bytes_at(address, routine.bytes.size());
  if (!code)
    return "its code is shorter than the " + std::to_string(routine.bytes.size()) + " bytes of " +
           routine.name + " in " + routine.object;
  return FieldChecker(templates, routine, plugin, address).run(*code);
}

}  // namespace vumo::metering
