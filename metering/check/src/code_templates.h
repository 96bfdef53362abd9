// The machine code a plug-in may run without metering, as the objects that
// provide it were built: the metering runtime's routines (from the runtime
// archive) and the C runtime's start-up glue (from the start files the linker
// adds). The checker recognises these routines in a plug-in by their code,
// never by their names: a routine of the plug-in is one of them only when its
// bytes equal the object's bytes, except where the linker filled in a
// relocation, and every such field leads to what the object's relocation
// names (the same routine, global, thread-local, string or import).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vumo::metering {

class ElfImage;
class X86Decoder;

// A field of a template routine that the linker fills in.
struct TemplateField {
  uint64_t offset = 0;  // within the routine
  uint32_t type = 0;    // R_X86_64_*
  int64_t addend = 0;
  std::string symbol;  // the referenced symbol; empty for a section-relative reference
  // Where the referenced symbol lies in the template objects, when it is defined there.
  std::optional<std::size_t> section;
  uint64_t section_offset = 0;
};

struct TemplateSection {
  std::string name;
  std::string object;  // the file (and archive member) it comes from
  uint64_t size = 0;
  bool strings = false;  // mergeable strings: the linker may move and share them
  bool tls = false;
  std::vector<uint8_t> bytes;  // empty for sections without file bytes
  // Named symbols defined in the section: (name, offset).
  std::vector<std::pair<std::string, uint64_t>> symbols;
};

struct RoutineTemplate {
  std::string name;
  std::string object;
  std::size_t section = 0;
  uint64_t offset = 0;  // within the section
  std::vector<uint8_t> bytes;
  std::vector<TemplateField> fields;  // by offset
};

struct CodeTemplates {
  std::vector<TemplateSection> sections;
  std::vector<RoutineTemplate> routines;

  const RoutineTemplate* find(const std::string& name) const;
};

// Reads the function symbols of the given ELF x86-64 relocatable objects and
// archives, in link order. The .init and .fini pieces of all of them are
// joined the way the linker joins them, so _init and _fini come out whole.
// Throws InputError naming the file and the fault.
CodeTemplates load_code_templates(const std::vector<std::string>& paths);

// What matching needs to know of the linked plug-in beyond its bytes.
struct LinkedPlugin {
  const ElfImage& image;
  const X86Decoder& decoder;
  // The import whose PLT stub starts at `address`, if one does.
  std::function<std::optional<std::string>(uint64_t address)> import_behind_stub;
};

// Why the code at `address` is not a copy of `routine` as the linker places
// it in the plug-in, or nothing when it is.
std::optional<std::string> mismatch(const CodeTemplates& templates, const RoutineTemplate& routine,
                                    const LinkedPlugin& plugin, uint64_t address);

}  // namespace vumo::metering
