#include "isolated_meters.h"

#include "vumo_host/allocator.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "vumo/metering/contract.h"

namespace vumo_host::detail {
namespace {

constexpr uint64_t kPageMask = ~uint64_t{0xfff};
// A plug-in's thread-local block lies in the static TLS area just below the
// thread pointer (x86-64 keeps TLS blocks below it). The C library's static
// area is a few kilobytes; an offset beyond this is not one the loader gave.
constexpr int64_t kMaxStaticTlsOffset = int64_t{1} << 24;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error("plug-in " + path + ": " + what);
}

// The parts of the plug-in file the layout needs (headers, symbol and string
// tables, relocations), read through one descriptor so that the file's
// identity (device, inode) is the identity of the bytes read. Every access
// is bounds-checked: a hostile file may say anything.
class FileView {
 public:
  FileView(const std::string& path, struct stat& info) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail(path_, std::string("cannot open the file: ") + std::strerror(errno));
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd_);
      fail(path_, "not a regular file");
    }
    size_ = static_cast<uint64_t>(info.st_size);
  }
  ~FileView() { ::close(fd_); }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Reads the bytes [offset, offset + length) of the file for at() and text().
  void load(uint64_t offset, uint64_t length) {
    if (offset > size_ || size_ - offset < length)
      fail(path_, "malformed ELF file: a table lies outside the file");
    // Tables may overlap; a file that names the same bytes over and over
    // does not get the parent to hold many copies of itself.
    loaded_ += length;
    if (loaded_ > 2 * size_ + 4096) fail(path_, "malformed ELF file: its tables overlap too much");
    Region region{offset, std::vector<char>(length)};
    for (uint64_t done = 0; done < length;) {
      const ssize_t got = ::pread(fd_, region.bytes.data() + done, length - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        fail(path_, std::string("cannot read the file: ") + std::strerror(got < 0 ? errno : EIO));
      done += static_cast<uint64_t>(got);
    }
    regions_.push_back(std::move(region));
  }

  template <class T>
  T at(uint64_t offset) const {
    T value;
    std::memcpy(&value, bytes(offset, sizeof(T)), sizeof(T));
    return value;
  }

  // The text at `offset` in the string table [table, table + size).
  std::string_view text(uint64_t table, uint64_t size, uint64_t offset) const {
    if (offset >= size) fail(path_, "malformed ELF file: a name lies outside its string table");
    const char* first = bytes(table + offset, size - offset);
    const void* end = std::memchr(first, '\0', size - offset);
    if (end == nullptr) fail(path_, "malformed ELF file: an unterminated name");
    return std::string_view(first, static_cast<std::size_t>(static_cast<const char*>(end) - first));
  }

 private:
  struct Region {
    uint64_t offset;
    std::vector<char> bytes;
  };
  // The loaded bytes [offset, offset + length), which must lie in one region.
  const char* bytes(uint64_t offset, uint64_t length) const {
    for (const Region& region : regions_) {
      if (offset >= region.offset && offset - region.offset <= region.bytes.size() &&
          region.bytes.size() - (offset - region.offset) >= length)
        return region.bytes.data() + (offset - region.offset);
    }
    fail(path_, "malformed ELF file: a record lies outside its table");
  }

  const std::string& path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t loaded_ = 0;
  std::vector<Region> regions_;
};

struct SymbolTable {
  uint64_t offset = 0, count = 0, strings = 0, strings_size = 0;
};

// The defined symbol `name` in `table` with type `type`.
std::optional<Elf64_Sym> find_symbol_entry(const FileView& file, const SymbolTable& table,
                                           std::string_view name, unsigned type) {
  for (uint64_t i = 0; i < table.count; ++i) {
    const auto symbol = file.at<Elf64_Sym>(table.offset + i * sizeof(Elf64_Sym));
    if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != type) continue;
    if (file.text(table.strings, table.strings_size, symbol.st_name) == name) return symbol;
  }
  return std::nullopt;
}

// Link-time value of the defined symbol `name` in `table` with type `type`.
std::optional<uint64_t> find_symbol(const FileView& file, const SymbolTable& table,
                                    std::string_view name, unsigned type) {
  const auto symbol = find_symbol_entry(file, table, name, type);
  return symbol ? std::optional<uint64_t>(symbol->st_value) : std::nullopt;
}

std::optional<uint64_t> read_child_word(pid_t pid, uint64_t address) {
  uint64_t value = 0;
  iovec local{&value, sizeof(value)};
  iovec remote{reinterpret_cast<void*>(address), sizeof(value)};
  if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof(value)))
    return std::nullopt;
  return value;
}

uint64_t child_word(pid_t pid, uint64_t address, const char* what) {
  const auto value = read_child_word(pid, address);
  if (!value) {
    const int error = errno;
    char text[32];
    std::snprintf(text, sizeof(text), "%#llx", static_cast<unsigned long long>(address));
    throw std::runtime_error(std::string("cannot read ") + what + " at " + text +
                             " in the plug-in's process: " + std::strerror(error));
  }
  return *value;
}

// A file of /proc, read whole.
std::string read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Each stop routine by its name in the runtime.
const struct {
  const char* name;
  std::optional<CodeRange> StopRoutines::* routine;
} stop_routine_fields[] = {
    {vumo::metering::names::stop_counter_store, &StopRoutines::stop_counter_store},
    {vumo::metering::names::save_solution, &StopRoutines::save_solution},
    {vumo::metering::names::stop_record, &StopRoutines::stop_record},
};

}  // namespace

MeterLayout read_meter_layout(const std::string& path) {
  struct stat info{};
  FileView file(path, info);
  MeterLayout layout;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    layout.path = real;
    std::free(real);
  } else {
    layout.path = path;
  }
  layout.device = info.st_dev;
  layout.inode = info.st_ino;

  file.load(0, sizeof(Elf64_Ehdr));
  const auto header = file.at<Elf64_Ehdr>(0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_X86_64 ||
      header.e_type != ET_DYN)
    fail(path, "not an ELF x86-64 shared object");
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_shentsize != sizeof(Elf64_Shdr))
    fail(path, "malformed ELF file: unexpected header entry sizes");

  file.load(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr));
  file.load(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
  // The loader maps the segments in their order, the first at the lowest
  // address of the image.
  bool have_load = false;
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = file.at<Elf64_Phdr>(header.e_phoff + i * sizeof(Elf64_Phdr));
    if (segment.p_type != PT_LOAD) continue;
    if (!have_load) {
      layout.first_load_offset = segment.p_offset & kPageMask;
      layout.first_load_address = segment.p_vaddr & kPageMask;
      have_load = true;
    }
    const uint64_t end = segment.p_vaddr + segment.p_memsz;
    if (end < segment.p_vaddr || end > (uint64_t{1} << 47))
      fail(path, "malformed ELF file: a segment beyond the user address space");
    layout.image_end = std::max(layout.image_end, (end + 0xfff) & kPageMask);
  }
  if (!have_load) fail(path, "no loadable segment");

  // The exported globals are looked up where the loader looks them up (the
  // dynamic symbol table); the hidden thread-locals only have a name in the
  // static one.
  std::optional<SymbolTable> dynamic, full;
  std::vector<std::pair<uint64_t, uint64_t>> relocation_tables;  // (offset, count)
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    const auto section = file.at<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr));
    if (section.sh_type == SHT_DYNSYM || section.sh_type == SHT_SYMTAB) {
      if (section.sh_link >= header.e_shnum)
        fail(path, "malformed ELF file: a symbol table without names");
      const auto names =
          file.at<Elf64_Shdr>(header.e_shoff + uint64_t{section.sh_link} * sizeof(Elf64_Shdr));
      SymbolTable table{section.sh_offset, section.sh_size / sizeof(Elf64_Sym), names.sh_offset,
                        names.sh_size};
      file.load(table.offset, table.count * sizeof(Elf64_Sym));
      file.load(table.strings, table.strings_size);
      (section.sh_type == SHT_DYNSYM ? dynamic : full) = table;
    } else if (section.sh_type == SHT_RELA && (section.sh_flags & SHF_ALLOC) != 0) {
      relocation_tables.emplace_back(section.sh_offset, section.sh_size / sizeof(Elf64_Rela));
      file.load(section.sh_offset, relocation_tables.back().second * sizeof(Elf64_Rela));
    }
  }
  if (!dynamic) fail(path, "no dynamic symbol table");
  const struct {
    const char* name;
    uint64_t MeterLayout::* field;
  } globals[] = {
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) {#name, &MeterLayout::id},
#include "vumo/boundary.def"
  };
  for (const auto& global : globals) {
    const auto address = find_symbol(file, *dynamic, global.name, STT_OBJECT);
    if (!address) fail(path, std::string("does not export ") + global.name);
    layout.*global.field = *address;
  }

  if (full) {
    for (const auto& [name, routine] : stop_routine_fields) {
      const auto stop = find_symbol_entry(file, *full, name, STT_FUNC);
      if (stop && stop->st_size > 0 && stop->st_value + stop->st_size > stop->st_value &&
          stop->st_value + stop->st_size <= layout.image_end)
        layout.stop_routines.*routine = CodeRange{stop->st_value, stop->st_size};
    }
    const auto fuel = find_symbol(file, *full, vumo::metering::names::pending_fuel, STT_TLS);
    // Metered code reaches the pending counts through the GOT slot the
    // loader fills with the pending fuel's thread-pointer offset: a TPOFF64
    // relocation whose addend is its place in the plug-in's TLS block. The
    // pending signature is the next word of the runtime's pending block.
    for (const auto& [offset, count] : relocation_tables) {
      for (uint64_t i = 0; i < count; ++i) {
        const auto relocation = file.at<Elf64_Rela>(offset + i * sizeof(Elf64_Rela));
        if (ELF64_R_TYPE(relocation.r_info) != R_X86_64_TPOFF64 ||
            ELF64_R_SYM(relocation.r_info) != 0)
          continue;
        const auto addend = static_cast<uint64_t>(relocation.r_addend);
        if (fuel && addend == *fuel) layout.pending_fuel_slot = relocation.r_offset;
      }
    }
  }
  return layout;
}

uint64_t plugin_load_bias(pid_t pid, const MeterLayout& layout) {
  const std::string maps_path = "/proc/" + std::to_string(pid) + "/maps";
  const std::string maps = read_whole_file(maps_path);
  struct Mapping {
    uint64_t start, end, offset;
  };
  std::vector<Mapping> mappings;  // of the plug-in file, in address order
  const std::string inode_text = " " + std::to_string(layout.inode) + " ";
  for (std::size_t at = 0; at < maps.size();) {
    std::size_t end_of_line = maps.find('\n', at);
    if (end_of_line == std::string::npos) end_of_line = maps.size();
    const std::string line = maps.substr(at, end_of_line - at);
    at = end_of_line + 1;
    if (line.find(inode_text) == std::string::npos) continue;  // not the plug-in file
    // start-end perms offset major:minor inode path
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major_number = 0, minor_number = 0;
    char perms[8] = {};
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, perms, &offset,
                    &major_number, &minor_number, &inode, &path_at) < 7)
      continue;
    const std::string_view mapped_path =
        path_at > 0 ? std::string_view(line).substr(static_cast<std::size_t>(path_at)) : "";
    // The same file: the same device and inode; or, where a layered file
    // system shows the device underneath (overlayfs), the same inode at the
    // same path.
    const bool same_inode = inode != 0 && inode == layout.inode;
    const bool same_device = makedev(major_number, minor_number) == layout.device;
    if (same_inode && (same_device || mapped_path == layout.path))
      mappings.push_back({start, end, offset});
  }
  if (mappings.empty())
    throw std::runtime_error("the plug-in file " + layout.path +
                             " is not mapped in the plug-in's process");
  // The image starts at its lowest mapping, the first segment's; every
  // mapping of the file lies within the image, or the file is mapped twice
  // and which copy the code uses cannot be told from the map.
  const Mapping& first = mappings.front();
  const uint64_t bias = first.start - layout.first_load_address;
  for (const Mapping& mapping : mappings) {
    if (first.offset != layout.first_load_offset || mapping.end - bias > layout.image_end)
      throw std::runtime_error("the plug-in file " + layout.path +
                               " is mapped in the plug-in's process outside the image the "
                               "loader made of it; its meters cannot be told apart");
  }
  return bias;
}

ChildMeters read_child_meters(pid_t pid, const MeterLayout& layout, const StoppedThread& thread) {
  const uint64_t bias = plugin_load_bias(pid, layout);
  ChildMeters meters;
  for (const auto& [name, routine] : stop_routine_fields)
    if (const auto& code = layout.stop_routines.*routine)
      meters.stop_routines.*routine = CodeRange{bias + code->start, code->size};
  const AllocatorStopCode allocator_stop = allocator_stop_code();
  meters.stop_routines.host_allocator_stop = CodeRange{allocator_stop.start, allocator_stop.size};
  meters.instruction_pointer = thread.instruction_pointer;
  MeteringCounters& counters = meters.committed;
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  counters.id = static_cast<type>(child_word(pid, bias + layout.id, #name));
#include "vumo/boundary.def"
  if (!layout.pending_fuel_slot) return meters;
  // The offset metered code adds to the thread pointer is the one in its GOT
  // slot, filled in by the loader.
  const auto offset =
      static_cast<int64_t>(child_word(pid, bias + *layout.pending_fuel_slot, "a GOT slot"));
  if (offset >= 0 || offset < -kMaxStaticTlsOffset || offset % 8 != 0)
    throw std::runtime_error(std::string("the GOT slot of ") + vumo::metering::names::pending_fuel +
                             " does not hold a static TLS offset (" + std::to_string(offset) + ")");
  const uint64_t pending = thread.thread_pointer + static_cast<uint64_t>(offset);
  meters.pending_fuel =
      static_cast<int64_t>(child_word(pid, pending, vumo::metering::names::pending_fuel));
  meters.pending_signature = child_word(pid, pending + VUMO_METERING_PENDING_SIGNATURE_OFFSET,
                                        vumo::metering::names::pending_signature);
  meters.pending_read = true;
  return meters;
}

}  // namespace vumo_host::detail
