#include "plugin_checker.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "elf_image.h"
#include "function_flow.h"
#include "import_allowlist.h"
#include "machine_code.h"
#include "vumo/metering/contract.h"

namespace vumo::metering {
namespace {

constexpr std::string_view kCommit = VUMO_METERING_COMMIT;
constexpr std::string_view kCheckFuel = VUMO_METERING_CHECK_FUEL;
// The read-only budget query: linked in only when metered code asks for it.
constexpr std::string_view kQueryFuel = VUMO_METERING_QUERY_FUEL;

// The runtime's routines, compiled without the pass: exempt from the checks.
bool is_runtime_routine(std::string_view name) {
  return name == kCommit || name == kCheckFuel || name == kQueryFuel;
}

// The boundary: exactly these are exported.
constexpr std::string_view kExportedFunctions[] = {"entry_point", "help"};
constexpr std::string_view kExportedObjects[] = {
    VUMO_METERING_FUEL_REMAINING, VUMO_METERING_RUNTIME_SIGNATURE, VUMO_METERING_CURR_MEMORY,
    VUMO_METERING_TOTAL_MEMORY, VUMO_METERING_MAX_MEMORY};

// The start-up and tear-down glue of the C runtime objects the linker adds.
constexpr std::string_view kLinkerGlue[] = {"_init",         "_fini",
                                            "deregister_tm_clones", "register_tm_clones",
                                            "__do_global_dtors_aux", "frame_dummy"};
// The only entries the initialiser and finaliser arrays may hold.
constexpr std::string_view kInitialiserGlue[] = {"frame_dummy", "__do_global_dtors_aux"};

// Sections of linker-made call stubs, which carry no symbols.
bool is_stub_section(std::string_view name) {
  return name == ".plt" || name == ".plt.got" || name == ".plt.sec" || name == ".iplt";
}

template <std::size_t N>
bool contains(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

uint64_t read_u64(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

struct Function {
  FunctionCode code;
  bool exempt = false;
  bool can_leave = false;
};

class PluginChecker {
 public:
  explicit PluginChecker(const std::string& path) : image_(ElfImage::load(path)) {
    report_.plugin = path;
  }

  CheckReport run() {
    check_exports();
    check_imports();
    if (!image_.has_symtab()) {
      violation("cannot verify a stripped plug-in: it has no .symtab, so its functions cannot "
                "be found");
      return std::move(report_);
    }
    check_runtime_symbols();
    collect_functions();
    find_functions_that_can_leave();
    check_functions();
    check_initialisers();
    check_coverage();
    return std::move(report_);
  }

 private:
  void violation(std::string text) { report_.violations.push_back(std::move(text)); }

  // ---- The boundary ---------------------------------------------------------

  void check_exports() {
    std::set<std::string> exported;
    for (const Symbol& symbol : image_.dynamic_symbols()) {
      if (!symbol.defined || symbol.binding == SymbolBinding::Local) continue;
      exported.insert(symbol.name);
      if (contains(kExportedFunctions, symbol.name)) {
        if (symbol.kind != SymbolKind::Function)
          violation("export " + symbol.name + " is not a function");
      } else if (contains(kExportedObjects, symbol.name)) {
        if (symbol.kind != SymbolKind::Object)
          violation("export " + symbol.name + " is not a data object");
      } else {
        violation("export " + symbol.name + " is not allowed: a plug-in exports only entry_point, "
                  "help and the five metering globals");
      }
    }
    for (const auto& names : {std::span<const std::string_view>(kExportedFunctions),
                              std::span<const std::string_view>(kExportedObjects)})
      for (const std::string_view name : names)
        if (!exported.count(std::string(name))) violation("export " + std::string(name) + " is missing");
    report_.exports.assign(exported.begin(), exported.end());
  }

  void check_imports() {
    std::set<std::string> imported;
    for (const Symbol& symbol : image_.dynamic_symbols())
      if (!symbol.defined && !symbol.name.empty()) imported.insert(symbol.name);
    for (const std::string& name : imported)
      if (!is_allowed_import(name))
        violation("import " + name + " is not allowed: its work would run outside the meter");
    report_.imports.assign(imported.begin(), imported.end());

    for (const std::string& library : image_.dynamic().needed) {
      report_.needed.push_back(library);
      if (!is_allowed_needed_library(library))
        violation("needed library " + library + " is not allowed: a plug-in links only the C and "
                  "C++ runtime libraries");
    }
  }

  // ---- The metering runtime -------------------------------------------------

  // The single definition of a runtime routine, or nothing (reported unless
  // the routine is optional).
  std::optional<uint64_t> runtime_routine(std::string_view name, bool required = true) {
    std::set<uint64_t> addresses;
    for (const Symbol& symbol : image_.symbols())
      if (symbol.name == name && symbol.defined && symbol.kind == SymbolKind::Function)
        addresses.insert(symbol.value);
    if (addresses.empty()) {
      if (required)
        violation(std::string(name) + " is not defined: the metering runtime is not linked in");
      return std::nullopt;
    }
    if (addresses.size() > 1) {
      violation(std::string(name) + " is defined more than once");
      return std::nullopt;
    }
    return *addresses.begin();
  }

  void check_runtime_symbols() {
    commit_address_ = runtime_routine(kCommit);
    runtime_routine(kCheckFuel);
    runtime_routine(kQueryFuel, /*required=*/false);
    for (const std::string_view name : {VUMO_METERING_TLS_FUEL, VUMO_METERING_TLS_SIGNATURE}) {
      const bool found = std::any_of(image_.symbols().begin(), image_.symbols().end(),
                                     [&](const Symbol& symbol) {
                                       return symbol.name == name && symbol.defined &&
                                              symbol.kind == SymbolKind::Tls;
                                     });
      if (!found) violation(std::string(name) + " is not defined as a thread-local variable");
    }
  }

  // ---- Functions ------------------------------------------------------------

  bool in_executable_section(const Symbol& symbol) const {
    return symbol.section && image_.sections()[*symbol.section].executable;
  }

  static bool is_function(const Symbol& symbol) {
    return symbol.defined &&
           (symbol.kind == SymbolKind::Function || symbol.kind == SymbolKind::IndirectFunction);
  }

  // The C runtime's glue carries no sizes: it reaches to the next function or
  // to the end of its section.
  uint64_t glue_extent(const Symbol& glue) const {
    const Section& section = image_.sections()[*glue.section];
    uint64_t end = section.address + section.size;
    for (const Symbol& other : image_.symbols())
      if (is_function(other) && other.section == glue.section && other.value > glue.value)
        end = std::min(end, other.value);
    return end > glue.value ? end - glue.value : 0;
  }

  void collect_functions() {
    // Symbols sharing an address are one function; it is exempt only when
    // every name it has is.
    std::map<uint64_t, std::pair<const Symbol*, uint64_t>> chosen;  // start -> (symbol, size)
    std::map<uint64_t, bool> all_exempt;
    for (const Symbol& symbol : image_.symbols()) {
      if (!is_function(symbol) || !in_executable_section(symbol)) continue;
      const bool glue = contains(kLinkerGlue, symbol.name);
      const bool exempt = glue || is_runtime_routine(symbol.name);
      const uint64_t size = symbol.size > 0 ? symbol.size : glue ? glue_extent(symbol) : 0;
      if (size == 0) continue;  // code without a sized symbol shows up as uncovered
      auto [it, fresh] = chosen.try_emplace(symbol.value, &symbol, size);
      if (fresh) {
        all_exempt[symbol.value] = exempt;
        continue;
      }
      it->second.second = std::max(it->second.second, size);
      if (!exempt && all_exempt[symbol.value]) it->second.first = &symbol;
      all_exempt[symbol.value] = all_exempt[symbol.value] && exempt;
    }
    for (const auto& [start, entry] : chosen) {
      const auto& [symbol, size] = entry;
      const auto bytes = image_.bytes_at(start, size);
      if (!bytes) {
        violation(describe(symbol->name, start) + ": its code lies outside its section");
        continue;
      }
      Function function;
      function.code = decode_function(decoder_, symbol->name, start, *bytes);
      function.exempt = all_exempt[start];
      by_start_[start] = functions_.size();
      functions_.push_back(std::move(function));
    }
  }

  // Least fixed point: a function is taken never to return until its code
  // shows a way back to its caller, given what is known of its callees.
  void find_functions_that_can_leave() {
    for (bool changed = true; changed;) {
      changed = false;
      for (Function& function : functions_) {
        if (function.can_leave) continue;
        if (function.code.undecodable || analyse(function.code).can_leave()) {
          function.can_leave = true;
          changed = true;
        }
      }
    }
  }

  FlowReport analyse(const FunctionCode& code) const {
    return analyse_flow(code, commit_address_.value_or(UINT64_MAX),
                        [this](const Instruction& call) { return never_returns(call); });
  }

  bool never_returns(const Instruction& call) const {
    if (call.target) return never_returns_at(*call.target);
    if (call.memory_operand) return never_returns_through_slot(*call.memory_operand);
    return false;  // through a register: anything may come back
  }

  bool never_returns_at(uint64_t target) const {
    if (const auto it = by_start_.find(target); it != by_start_.end())
      return !functions_[it->second].can_leave;
    if (const auto import = import_behind_stub(target)) return import_never_returns(*import);
    return false;
  }

  bool never_returns_through_slot(uint64_t slot) const {
    const Relocation* relocation = image_.relocation_at(slot);
    if (relocation == nullptr) return false;
    if (!relocation->symbol.empty() && !relocation->symbol_defined)
      return import_never_returns(relocation->symbol);
    if (relocation->kind == RelocationKind::Relative)
      return never_returns_at(static_cast<uint64_t>(relocation->addend));
    if (relocation->symbol_defined)
      return never_returns_at(relocation->symbol_value + static_cast<uint64_t>(relocation->addend));
    return false;
  }

  // The imported symbol a PLT stub jumps to: its first indirect jump reads
  // the slot that the loader fills with the import's address.
  std::optional<std::string> import_behind_stub(uint64_t address) const {
    const Section* section = image_.section_at(address);
    if (section == nullptr || !is_stub_section(section->name)) return std::nullopt;
    if (const auto it = stubs_.find(address); it != stubs_.end()) return it->second;
    std::optional<std::string> import;
    uint64_t at = address;
    for (int step = 0; step < 4 && !import; ++step) {
      const auto bytes = image_.bytes_at(at, section->address + section->size - at);
      if (!bytes) break;
      const auto instruction = decoder_.decode(*bytes, at);
      if (!instruction) break;
      if (instruction->kind == InstructionKind::Jump) {
        if (instruction->memory_operand)
          if (const Relocation* slot = image_.relocation_at(*instruction->memory_operand))
            if (!slot->symbol.empty()) import = slot->symbol;
        break;
      }
      at += instruction->size;
    }
    stubs_[address] = import;
    return import;
  }

  std::string describe(const std::string& name, uint64_t start) const {
    return "function " + name + " (" + hex(start) + ")";
  }

  // What lives at a branch target, for messages.
  std::string name_of_target(uint64_t target) const {
    if (const auto it = by_start_.find(target); it != by_start_.end())
      return " (" + functions_[it->second].code.name + ")";
    if (const auto import = import_behind_stub(target)) return " (" + *import + " through the PLT)";
    return "";
  }

  void check_functions() {
    for (const Function& function : functions_) {
      if (function.exempt) continue;
      const FunctionCode& code = function.code;
      const std::string who = describe(code.name, code.start);
      ++report_.functions_checked;
      if (code.undecodable) {
        violation(who + ": cannot decode the instruction at " + hex(*code.undecodable));
        continue;
      }
      const FlowReport flow = analyse(code);
      report_.returns_checked += flow.returns;
      for (const uint64_t at : flow.uncommitted_returns)
        violation(who + ": return at " + hex(at) + " is not preceded by a call of " +
                  std::string(kCommit));
      for (const BranchFinding& jump : flow.jumps_out)
        violation(who + ": jump at " + hex(jump.address) + " leaves the function for " +
                  hex(jump.target) + name_of_target(jump.target));
      for (const uint64_t at : flow.indirect_jumps)
        violation(who + ": indirect jump at " + hex(at) +
                  " (metered code has no jump tables, so it can only leave the function)");
      for (const BranchFinding& branch : flow.targets_inside_instructions)
        violation(who + ": branch at " + hex(branch.address) + " targets " + hex(branch.target) +
                  ", which is inside an instruction");
      if (flow.runs_past_end)
        violation(who + ": control runs past the end of the function after the instruction at " +
                  hex(*flow.runs_past_end));
    }
  }

  // ---- Code run at load and unload time -------------------------------------

  // The name of the function symbol starting at `address`, if any.
  std::optional<std::string> function_named_at(uint64_t address) {
    if (function_names_.empty())
      for (const Symbol& symbol : image_.symbols())
        if (is_function(symbol)) function_names_.try_emplace(symbol.value, symbol.name);
    const auto it = function_names_.find(address);
    if (it == function_names_.end()) return std::nullopt;
    return it->second;
  }

  std::string label_of(uint64_t address) {
    const auto name = function_named_at(address);
    return hex(address) + (name ? " (" + *name + ")" : " (no function symbol)");
  }

  void check_initialisers() {
    // Arrays the loader walks: from the dynamic table (what the loader
    // actually uses) and from the sections of those names.
    std::map<uint64_t, std::pair<std::string, uint64_t>> arrays;  // address -> (label, size)
    const DynamicInfo& dynamic = image_.dynamic();
    const std::pair<const char*, const std::optional<AddressRange>*> tagged[] = {
        {"DT_INIT_ARRAY", &dynamic.init_array},
        {"DT_FINI_ARRAY", &dynamic.fini_array},
        {"DT_PREINIT_ARRAY", &dynamic.preinit_array}};
    for (const auto& [label, range] : tagged)
      if (*range) arrays[(*range)->address] = {label, (*range)->size};
    for (const Section& section : image_.sections()) {
      const bool list = section.name == ".init_array" || section.name == ".fini_array" ||
                        section.name == ".preinit_array" || section.name == ".ctors" ||
                        section.name == ".dtors";
      if (!list || !section.allocated) continue;
      auto& entry = arrays[section.address];
      entry.first = section.name;
      entry.second = std::max(entry.second, section.size);
    }

    for (const auto& [address, entry] : arrays) {
      const auto& [label, size] = entry;
      // The loader walks the whole array: it must lie within one section.
      const Section* section = image_.section_at(address);
      if (section == nullptr || size > section->address + section->size - address) {
        violation(label + " at " + hex(address) + " (" + std::to_string(size) +
                  " bytes) does not lie within the plug-in's sections");
        continue;
      }
      const bool sentinels = label == ".ctors" || label == ".dtors";
      for (uint64_t slot = address; size - (slot - address) >= 8; slot += 8) {
        const std::string where = label + " entry at " + hex(slot);
        const Relocation* relocation = image_.relocation_at(slot);
        uint64_t target = 0;
        if (relocation != nullptr && relocation->kind == RelocationKind::Relative) {
          target = static_cast<uint64_t>(relocation->addend);
        } else if (relocation != nullptr && !relocation->symbol.empty()) {
          if (!relocation->symbol_defined) {
            violation(where + " calls the imported " + relocation->symbol +
                      " when the plug-in is loaded");
            continue;
          }
          target = relocation->symbol_value + static_cast<uint64_t>(relocation->addend);
        } else {
          const auto word = image_.bytes_at(slot, 8);
          if (!word) continue;  // no file bytes and no relocation: the loader finds zero
          target = read_u64(*word);
        }
        if (target == 0 || (sentinels && target == UINT64_MAX)) continue;
        const auto name = function_named_at(target);
        if (!name || !contains(kInitialiserGlue, *name))
          violation(where + " points at " + label_of(target) +
                    ", not at linker start-up glue: loading the plug-in would run it");
      }
    }

    if (dynamic.init && function_named_at(*dynamic.init) != "_init")
      violation("DT_INIT points at " + label_of(*dynamic.init) + ", not at _init");
    if (dynamic.fini && function_named_at(*dynamic.fini) != "_fini")
      violation("DT_FINI points at " + label_of(*dynamic.fini) + ", not at _fini");

    for (const Relocation& relocation : image_.dynamic_relocations())
      if (relocation.kind == RelocationKind::IRelative)
        violation("IRELATIVE relocation at " + hex(relocation.offset) + " runs the resolver at " +
                  label_of(static_cast<uint64_t>(relocation.addend)) +
                  " when the plug-in is loaded");
  }

  // ---- Coverage -------------------------------------------------------------

  // Alignment fill between functions: zero bytes, int3 and nops.
  bool is_padding(std::span<const uint8_t> bytes, uint64_t address, uint64_t& length) const {
    if (bytes[0] == 0x00 || bytes[0] == 0xcc) {
      length = 1;
      return true;
    }
    const auto instruction = decoder_.decode(bytes, address);
    if (!instruction || instruction->kind != InstructionKind::Padding) return false;
    length = instruction->size;
    return true;
  }

  void check_coverage() {
    // The address ranges function symbols account for, merged.
    std::vector<std::pair<uint64_t, uint64_t>> covered;  // [start, end), by start
    for (const Function& function : functions_) {
      const uint64_t start = function.code.start, end = start + function.code.size;
      if (!covered.empty() && start <= covered.back().second)
        covered.back().second = std::max(covered.back().second, end);
      else
        covered.emplace_back(start, end);
    }
    for (const Section& section : image_.sections()) {
      if (!section.executable || !section.allocated || is_stub_section(section.name)) continue;
      if (section.bytes.empty()) continue;
      const uint64_t section_end = section.address + section.size;
      uint64_t at = section.address;
      auto next = std::lower_bound(covered.begin(), covered.end(), std::make_pair(at, uint64_t{0}));
      if (next != covered.begin() && std::prev(next)->second > at) at = std::prev(next)->second;
      while (at < section_end) {
        const bool last = next == covered.end() || next->first >= section_end;
        const uint64_t gap_end = last ? section_end : next->first;
        uint64_t scan = at;
        while (scan < gap_end) {
          uint64_t length = 0;
          const auto bytes = section.bytes.subspan(scan - section.address, gap_end - scan);
          if (!is_padding(bytes, scan, length)) break;
          scan += std::min(length, gap_end - scan);
        }
        if (scan < gap_end)
          violation("code at " + hex(scan) + ".." + hex(gap_end) + " in " + section.name +
                    " is not covered by any function symbol (its symbol may have been removed)");
        if (last) break;
        at = next->second;
        ++next;
      }
    }
  }

  ElfImage image_;
  X86Decoder decoder_;
  CheckReport report_;
  std::optional<uint64_t> commit_address_;
  std::vector<Function> functions_;          // by start address
  std::map<uint64_t, std::size_t> by_start_;  // start -> index into functions_
  mutable std::map<uint64_t, std::optional<std::string>> stubs_;
  std::map<uint64_t, std::string> function_names_;  // first function symbol at each address
};

}  // namespace

CheckReport check_plugin(const std::string& path) { return PluginChecker(path).run(); }

}  // namespace vumo::metering
