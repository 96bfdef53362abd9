/*
 * Turns the bytes of one shared object into the plain records of ElfImage. The load function keeps
 * the file in the image, checks its identification, then lets LLVM's ELF reader walk headers,
 * symbol tables, relocations and the dynamic table over that same buffer. Sections are decoded
 * first, because symbol section indexes refer to them and packed relocations read their addends
 * through them. Relocations are sorted before load returns, which the binary search in
 * relocation_at depends on. Faults go through fail_input or take_input, and the code after such a
 * call relies on it not returning.
 */
#include "elf_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "llvm/BinaryFormat/ELF.h"
#include "llvm/Object/ELF.h"
#include "llvm/Support/Error.h"
#include "malformed_input.h"

namespace vumo::metering {
namespace {

using ElfFile = llvm::object::ELF64LEFile;
using ElfShdr = ElfFile::Elf_Shdr;
using ElfSym = ElfFile::Elf_Sym;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_input(path, "cannot open the file");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Reaching the end of the file sets only eofbit and perhaps failbit, so bad() singles out a real
  // read error from a normal finish.
  if (in.bad()) fail_input(path, "cannot read the file");
  return bytes;
}

// The header says what the file is before anything else is trusted.
void expect_x86_64_shared_object(const std::vector<uint8_t>& bytes, const std::string& path) {
  const char* const wanted = "not an ELF x86-64 shared object";
  // The size test comes first, so that the indexing here and the header cast further down stay
  // within the buffer. An empty file ends here too.
  if (bytes.size() < sizeof(ElfFile::Elf_Ehdr) || bytes[0] != 0x7f || bytes[1] != 'E' ||
      bytes[2] != 'L' || bytes[3] != 'F')
    fail_input(path, std::string(wanted) + " (no ELF header)");
  // Class and byte order sit in single bytes and must be settled before any wider field is read,
  // since the Elf_Ehdr layout used below holds only for 64-bit little-endian files.
  if (bytes[llvm::ELF::EI_CLASS] != llvm::ELF::ELFCLASS64 ||
      bytes[llvm::ELF::EI_DATA] != llvm::ELF::ELFDATA2LSB)
    fail_input(path, std::string(wanted) + " (not a 64-bit little-endian ELF file)");
  const auto* header = reinterpret_cast<const ElfFile::Elf_Ehdr*>(bytes.data());
  if (header->e_machine != llvm::ELF::EM_X86_64)
    fail_input(path, std::string(wanted) + " (machine " + std::to_string(header->e_machine) +
                         ", not x86-64)");
  if (header->e_type != llvm::ELF::ET_DYN)
    fail_input(path, std::string(wanted) + " (ELF type " + std::to_string(header->e_type) +
                         ", not a shared object)");
}

// Types outside the list, such as processor-specific ones, become Other, so an unfamiliar symbol
// does not make the whole file an input error.
SymbolKind kind_of(const ElfSym& symbol) {
  switch (symbol.getType()) {
    case llvm::ELF::STT_NOTYPE:
      return SymbolKind::NoType;
    case llvm::ELF::STT_OBJECT:
      return SymbolKind::Object;
    case llvm::ELF::STT_FUNC:
      return SymbolKind::Function;
    case llvm::ELF::STT_GNU_IFUNC:
      return SymbolKind::IndirectFunction;
    case llvm::ELF::STT_SECTION:
      return SymbolKind::Section;
    case llvm::ELF::STT_FILE:
      return SymbolKind::File;
    case llvm::ELF::STT_TLS:
      return SymbolKind::Tls;
    default:
      return SymbolKind::Other;
  }
}

SymbolBinding binding_of(const ElfSym& symbol) {
  switch (symbol.getBinding()) {
    case llvm::ELF::STB_LOCAL:
      return SymbolBinding::Local;
    case llvm::ELF::STB_GLOBAL:
      return SymbolBinding::Global;
    case llvm::ELF::STB_WEAK:
      return SymbolBinding::Weak;
    default:
      return SymbolBinding::Other;
  }
}

// The numeric type is stored beside this kind in each Relocation, so a type that maps to Other can
// still be told apart by its number.
RelocationKind kind_of_relocation(uint32_t type) {
  switch (type) {
    case llvm::ELF::R_X86_64_RELATIVE:
      return RelocationKind::Relative;
    case llvm::ELF::R_X86_64_IRELATIVE:
      return RelocationKind::IRelative;
    case llvm::ELF::R_X86_64_64:
      return RelocationKind::Absolute;
    case llvm::ELF::R_X86_64_GLOB_DAT:
      return RelocationKind::GlobalData;
    case llvm::ELF::R_X86_64_JUMP_SLOT:
      return RelocationKind::JumpSlot;
    case llvm::ELF::R_X86_64_TLSDESC:
      return RelocationKind::TlsDescriptor;
    case llvm::ELF::R_X86_64_TPOFF64:
      return RelocationKind::TlsOffset;
    default:
      return RelocationKind::Other;
  }
}

// The result leaves out the null symbol, so the symbol with ELF index 5 is at position 4. An index
// taken from the file, such as a relocation's, must therefore not be used on this vector directly;
// load looks those up in the raw table instead.
std::vector<Symbol> read_symbols(const ElfFile& elf, const ElfShdr& table,
                                 llvm::ArrayRef<ElfShdr> section_headers, const std::string& path) {
  const auto entries = take_input(elf.symbols(&table), path, "symbol table");
  const llvm::StringRef names =
      take_input(elf.getStringTableForSymtab(table), path, "symbol names");
  std::vector<Symbol> symbols;
  symbols.reserve(entries.size());
  for (const ElfSym& entry : entries.drop_front()) {  // entry 0 is the null symbol
    Symbol symbol;
    symbol.name = take_input(entry.getName(names), path, "symbol name").str();
    symbol.value = entry.st_value;
    symbol.size = entry.st_size;
    symbol.kind = kind_of(entry);
    symbol.binding = binding_of(entry);
    symbol.defined = entry.st_shndx != llvm::ELF::SHN_UNDEF;
    // Reserved indexes are not positions in the section table. An absolute symbol has st_shndx
    // 0xfff1, so it counts as defined but its section stays empty. For ordinary indexes the number
    // can be stored unchanged, because load makes one Section for each header, the null header
    // included.
    if (symbol.defined && entry.st_shndx < llvm::ELF::SHN_LORESERVE &&
        entry.st_shndx < section_headers.size())
      symbol.section = entry.st_shndx;
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

// The dynamic table the loader reads: the PT_DYNAMIC segment, else the
// SHT_DYNAMIC section. Bounds are checked here against the file, since a
// corrupt segment header must be an input error and not a wild read.
std::optional<llvm::ArrayRef<ElfFile::Elf_Dyn>> dynamic_table(const ElfFile& elf,
                                                              llvm::ArrayRef<ElfShdr> headers,
                                                              uint64_t file_size,
                                                              const std::string& path) {
  using Dyn = ElfFile::Elf_Dyn;
  for (const auto& segment : take_input(elf.program_headers(), path, "program headers")) {
    if (segment.p_type != llvm::ELF::PT_DYNAMIC) continue;
    // Comparing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. In a file of 1000 bytes, a segment at offset 960 with 48 bytes fails, as
    // only 40 remain. The alignment test is needed because the bytes are viewed in place as Dyn
    // records, and it reports the same message.
    if (segment.p_offset > file_size || segment.p_filesz > file_size - segment.p_offset ||
        segment.p_offset % alignof(Dyn) != 0)
      fail_input(path, "malformed ELF file (the dynamic segment lies outside the file)");
    // The division rounds down, so a partial record at the end is dropped: 40 bytes give two
    // 16-byte entries.
    return llvm::ArrayRef<Dyn>(reinterpret_cast<const Dyn*>(elf.base() + segment.p_offset),
                               segment.p_filesz / sizeof(Dyn));
  }
  // Section headers are consulted only when there is no PT_DYNAMIC segment, so the segment wins if
  // the two disagree.
  for (const ElfShdr& header : headers)
    if (header.sh_type == llvm::ELF::SHT_DYNAMIC)
      return take_input(elf.getSectionContentsAsArray<Dyn>(header), path, "dynamic section");
  return std::nullopt;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  ElfImage image;
  image.path_ = path;
  image.file_ = read_file(path);
  expect_x86_64_shared_object(image.file_, path);

  // From here on LLVM's views and the section spans borrow the buffer of file_, so it must not be
  // resized or replaced. Moving the image is fine, because a moved vector hands over its heap
  // buffer.
  const llvm::StringRef contents(reinterpret_cast<const char*>(image.file_.data()),
                                 image.file_.size());
  const ElfFile elf = take_input(ElfFile::create(contents), path, "header");
  const auto headers = take_input(elf.sections(), path, "section headers");

  for (const ElfShdr& header : headers) {
    Section section;
    section.name = take_input(elf.getSectionName(header), path, "section name").str();
    section.address = header.sh_addr;
    section.size = header.sh_size;
    section.allocated = (header.sh_flags & llvm::ELF::SHF_ALLOC) != 0;
    section.executable = (header.sh_flags & llvm::ELF::SHF_EXECINSTR) != 0;
    section.writable = (header.sh_flags & llvm::ELF::SHF_WRITE) != 0;
    section.thread_local_data = (header.sh_flags & llvm::ELF::SHF_TLS) != 0;
    // A SHT_NOBITS section has a size in memory but nothing in the file. Its size is kept and its
    // bytes stay empty, which bytes_at takes as "no file bytes here".
    if (header.sh_type != llvm::ELF::SHT_NOBITS && header.sh_type != llvm::ELF::SHT_NULL) {
      const auto bytes = take_input(elf.getSectionContents(header), path, "section contents");
      section.bytes = std::span<const uint8_t>(bytes.data(), bytes.size());
    }
    image.sections_.push_back(std::move(section));
  }

  for (const auto& segment : take_input(elf.program_headers(), path, "program headers"))
    if (segment.p_type == llvm::ELF::PT_GNU_RELRO)
      image.relro_ = AddressRange{segment.p_vaddr, segment.p_memsz};

  // If the file had several tables of one type, the last would replace the earlier ones. The
  // has_symtab_ flag records that a table exists, even one that holds only the null symbol.
  for (const ElfShdr& header : headers) {
    if (header.sh_type == llvm::ELF::SHT_SYMTAB) {
      image.symbols_ = read_symbols(elf, header, headers, path);
      image.has_symtab_ = true;
    } else if (header.sh_type == llvm::ELF::SHT_DYNSYM) {
      image.dynamic_symbols_ = read_symbols(elf, header, headers, path);
    }
  }

  // Dynamic relocations: what the loader writes, and so what the GOT, the
  // PLT slots and the initialiser arrays hold at run time.
  for (const ElfShdr& header : headers) {
    // Relocation sections without SHF_ALLOC, such as those a linker keeps on request for later
    // tools, are not loaded and so are never applied at run time.
    if ((header.sh_flags & llvm::ELF::SHF_ALLOC) == 0) continue;
    if (header.sh_type == llvm::ELF::SHT_RELA) {
      const ElfShdr* symbol_table = nullptr;
      // Without a linked .dynsym the symbols array stays empty. Relocations that name no symbol
      // still decode, while a nonzero symbol index fails the bounds check below.
      if (header.sh_link != 0 && header.sh_link < headers.size())
        symbol_table = &headers[header.sh_link];
      llvm::StringRef names;
      llvm::ArrayRef<ElfSym> symbols;
      if (symbol_table != nullptr && symbol_table->sh_type == llvm::ELF::SHT_DYNSYM) {
        symbols = take_input(elf.symbols(symbol_table), path, "relocation symbols");
        names =
            take_input(elf.getStringTableForSymtab(*symbol_table), path, "relocation symbol names");
      }
      for (const auto& rela : take_input(elf.relas(header), path, "relocations")) {
        Relocation relocation;
        relocation.offset = rela.r_offset;
        // The false argument says that r_info does not use the special MIPS64 little-endian
        // layout.
        relocation.type = rela.getType(false);
        relocation.kind = kind_of_relocation(relocation.type);
        relocation.addend = rela.r_addend;
        const uint32_t index = rela.getSymbol(false);
        // Index 0 means that the relocation has no symbol, as with R_X86_64_RELATIVE, so the
        // symbol fields keep their defaults.
        if (index != 0) {
          if (index >= symbols.size())
            fail_input(path, "malformed ELF file (relocation symbol index)");
          const ElfSym& symbol = symbols[index];
          relocation.symbol =
              take_input(symbol.getName(names), path, "relocation symbol name").str();
          relocation.symbol_defined = symbol.st_shndx != llvm::ELF::SHN_UNDEF;
          relocation.symbol_value = symbol.st_value;
        }
        image.relocations_.push_back(std::move(relocation));
      }
    } else if (header.sh_type == llvm::ELF::SHT_RELR) {
      // Packed relative relocations keep their addend in the relocated word.
      const auto packed = take_input(elf.relrs(header), path, "packed relocations");
      // An even entry is an address, and an odd one is a bitmap over the 63 words that follow. For
      // example, 0x1000 followed by 0x7 expands to relocations at 0x1000, 0x1008 and 0x1010.
      for (const auto& rel : elf.decode_relrs(packed)) {
        Relocation relocation;
        relocation.offset = rel.r_offset;
        relocation.kind = RelocationKind::Relative;
        relocation.type = llvm::ELF::R_X86_64_RELATIVE;
        // This lookup goes through sections_, so the section loop above must already have run.
        const auto word = image.bytes_at(rel.r_offset, 8);
        if (!word) fail_input(path, "malformed ELF file (packed relocation outside the image)");
        uint64_t addend = 0;
        // Assembles the little-endian word from its highest byte down, whatever the host's byte
        // order: the bytes 10 20 followed by six zeros give 0x2010.
        for (int i = 7; i >= 0; --i) addend = (addend << 8) | (*word)[i];
        relocation.addend = static_cast<int64_t>(addend);
        image.relocations_.push_back(std::move(relocation));
      }
    }
  }
  // Entries come from several sections, so file order is not address order. The sort is not
  // stable: relocations that share an offset end up in no particular order.
  std::sort(image.relocations_.begin(), image.relocations_.end(),
            [](const Relocation& a, const Relocation& b) { return a.offset < b.offset; });

  const std::optional<llvm::ArrayRef<ElfFile::Elf_Dyn>> entries =
      dynamic_table(elf, headers, image.file_.size(), path);
  if (entries) {
    // The address and size of an array are separate tags that may come in either order, so they
    // are collected here and paired after the loop.
    std::optional<uint64_t> init_array, init_array_size, fini_array, fini_array_size, preinit_array,
        preinit_array_size;
    std::vector<uint64_t> needed_offsets;
    std::vector<std::pair<int64_t, uint64_t>> string_offsets;
    for (const auto& entry : *entries) {
      // The table may have unused space after its terminator, and nothing there counts as an
      // entry.
      if (entry.getTag() == llvm::ELF::DT_NULL) break;
      const uint64_t value = entry.getVal();
      image.dynamic_.entries.push_back({entry.getTag(), value});
      switch (entry.getTag()) {
        case llvm::ELF::DT_NEEDED:
          needed_offsets.push_back(value);
          break;
        case llvm::ELF::DT_SONAME:
        case llvm::ELF::DT_RPATH:
        case llvm::ELF::DT_RUNPATH:
        case llvm::ELF::DT_AUXILIARY:
        case llvm::ELF::DT_FILTER:
        case kDtAudit:
        case kDtDepAudit:
          string_offsets.emplace_back(entry.getTag(), value);
          break;
        case llvm::ELF::DT_INIT:
          image.dynamic_.init = value;
          break;
        case llvm::ELF::DT_FINI:
          image.dynamic_.fini = value;
          break;
        case llvm::ELF::DT_INIT_ARRAY:
          init_array = value;
          break;
        case llvm::ELF::DT_INIT_ARRAYSZ:
          init_array_size = value;
          break;
        case llvm::ELF::DT_FINI_ARRAY:
          fini_array = value;
          break;
        case llvm::ELF::DT_FINI_ARRAYSZ:
          fini_array_size = value;
          break;
        case llvm::ELF::DT_PREINIT_ARRAY:
          preinit_array = value;
          break;
        case llvm::ELF::DT_PREINIT_ARRAYSZ:
          preinit_array_size = value;
          break;
        default:
          break;
      }
    }
    auto range = [](std::optional<uint64_t> address,
                    std::optional<uint64_t> size) -> std::optional<AddressRange> {
      // A size without an address gives no range, while an address without a size gives an empty
      // range at that address.
      if (!address) return std::nullopt;
      return AddressRange{*address, size.value_or(0)};
    };
    image.dynamic_.init_array = range(init_array, init_array_size);
    image.dynamic_.fini_array = range(fini_array, fini_array_size);
    image.dynamic_.preinit_array = range(preinit_array, preinit_array_size);

    // DT_NEEDED names are offsets into the dynamic string table, which the
    // .dynsym section links to.
    if (!needed_offsets.empty() || !string_offsets.empty()) {
      // If there is no .dynsym, names stays empty and even offset 0 is rejected by name_at.
      llvm::StringRef names;
      for (const ElfShdr& header : headers)
        if (header.sh_type == llvm::ELF::SHT_DYNSYM)
          names = take_input(elf.getStringTableForSymtab(header), path, "dynamic strings");
      auto name_at = [&](uint64_t offset, const char* what) {
        if (offset >= names.size())
          fail_input(path, std::string("malformed ELF file (") + what + " name)");
        // The name ends at the first NUL or at the end of the table, so a missing terminator
        // cannot lead past it. An offset may point into the middle of a string: if "libm.so.6"
        // starts at 1, offset 5 reads ".so.6".
        return names.drop_front(offset).take_until([](char c) { return c == '\0'; }).str();
      };
      for (const uint64_t offset : needed_offsets)
        image.dynamic_.needed.push_back(name_at(offset, "DT_NEEDED"));
      for (const auto& [tag, offset] : string_offsets)
        image.dynamic_.strings.emplace_back(tag, name_at(offset, "dynamic string"));
    }
  }
  return image;
}

const Section* ElfImage::section_at(uint64_t address) const {
  // Subtracting after the lower-bound test avoids computing address + size, which could overflow.
  // The end is exclusive: a section at 0x1000 of size 0x10 holds 0x100f but not 0x1010, and an
  // empty section holds nothing.
  for (const Section& section : sections_)
    if (section.allocated && address >= section.address && address - section.address < section.size)
      return &section;
  return nullptr;
}

std::optional<std::span<const uint8_t>> ElfImage::bytes_at(uint64_t address, uint64_t size) const {
  const Section* section = section_at(address);
  if (section == nullptr || section->bytes.empty()) return std::nullopt;
  const uint64_t offset = address - section->address;
  // The range must fit in the one section that holds its start, even if another follows directly.
  // With 0x20 bytes and offset 0x1c, a request for 8 fails because 4 remain.
  if (size > section->bytes.size() - offset) return std::nullopt;
  return section->bytes.subspan(offset, size);
}

const Relocation* ElfImage::relocation_at(uint64_t address) const {
  // Finds the first relocation at or after the address, then accepts only an exact match: one at
  // 0x4000 is not found by asking for 0x4004, though that lies within its word.
  const auto it = std::lower_bound(
      relocations_.begin(), relocations_.end(), address,
      [](const Relocation& relocation, uint64_t wanted) { return relocation.offset < wanted; });
  if (it == relocations_.end() || it->offset != address) return nullptr;
  return &*it;
}

}  // namespace vumo::metering
