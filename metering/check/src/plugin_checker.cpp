#include "plugin_checker.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "code_templates.h"
#include "counter_access.h"
#include "counter_region.h"
#include "elf_image.h"
#include "function_flow.h"
#include "import_allowlist.h"
#include "indirect_calls.h"
#include "llvm/BinaryFormat/ELF.h"
#include "machine_code.h"
#include "personality_slots.h"
#include "vumo/metering/contract.h"
#include "write_guards.h"

namespace vumo::metering {
namespace {

constexpr std::string_view kCommit = names::commit;
constexpr std::string_view kCheckFuel = names::check_fuel;

// The only entries the initialiser and finaliser arrays may hold: the start
// files' own routines, recognised by their code.
constexpr std::string_view kInitialiserGlue[] = {"frame_dummy", "__do_global_dtors_aux"};

// Sections of linker-made call stubs, which carry no symbols.
bool is_stub_section(std::string_view name) {
  return name == ".plt" || name == ".plt.got" || name == ".plt.sec" || name == ".iplt";
}

template <class Names>
bool contains(const Names& names, std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The boundary: exactly the list's exported functions and shared counters
// are exported.
bool is_exported_object(std::string_view name) {
  return std::any_of(std::begin(kSharedCounters), std::end(kSharedCounters),
                     [&](const SharedCounterEntry& counter) { return counter.name == name; });
}

// Globals only the runtime's routines may touch (the list's shared counters
// the runtime writes): their values are the budget and the signature the host
// reads.
bool is_runtime_global(std::string_view name) {
  return std::any_of(std::begin(kSharedCounters), std::end(kSharedCounters),
                     [&](const SharedCounterEntry& counter) {
                       return counter.writer == CounterWriter::runtime && counter.name == name;
                     });
}

// Why a call of one of the C++ runtime's entry points the metering runtime
// stands in front of is refused outside its routines.
std::string runtime_routines_rule() {
  return "which only the metering runtime's routines may call (metered code reaches it through "
         "the routine that checks the records it reads)";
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
  std::vector<std::string> names;  // every function symbol at its start
  bool sized = false;              // its symbol gives its size
  // The runtime routine or start-file routine whose code this is.
  const RoutineTemplate* recognised = nullptr;
  bool from_runtime = false;
  bool can_leave = false;

  bool exempt() const { return recognised != nullptr; }
  bool has_name(std::string_view name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

class PluginChecker {
 public:
  PluginChecker(const std::string& path, const CheckOptions& options)
      : every_write_(options.every_write),
        image_(ElfImage::load(path)),
        own_code_(own_code_of(image_)),
        runtime_(load_code_templates({options.runtime})),
        glue_(load_code_templates(options.start_files)) {
    report_.plugin = path;
    for (const char* name : {names::commit, names::check_fuel})
      if (runtime_.find(name) == nullptr)
        throw InputError(options.runtime + ": defines no routine " + name +
                         ": not the metering runtime");
  }

  CheckReport run() {
    check_exports();
    check_imports();
    check_dynamic_section();
    if (!image_.has_symtab()) {
      violation(
          "cannot verify a stripped plug-in: it has no .symtab, so its functions cannot "
          "be found");
      return std::move(report_);
    }
    check_runtime_symbols();
    region_ = check_counter_region(image_, report_.violations);
    collect_functions();
    recognise_routines();
    check_personalities();
    find_functions_that_can_leave();
    check_functions();
    check_references();
    check_counter_accesses();
    check_write_guards();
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
      } else if (is_exported_object(symbol.name)) {
        if (symbol.kind != SymbolKind::Object)
          violation("export " + symbol.name + " is not a data object");
      } else {
        violation("export " + symbol.name +
                  " is not allowed: a plug-in exports only entry_point, "
                  "help and the five metering globals");
      }
    }
    for (const char* name : kExportedFunctions)
      if (!exported.count(name)) violation("export " + std::string(name) + " is missing");
    for (const SharedCounterEntry& counter : kSharedCounters)
      if (!exported.count(counter.name))
        violation("export " + std::string(counter.name) + " is missing");
    report_.exports.assign(exported.begin(), exported.end());
  }

  void check_imports() {
    std::set<std::string> imported;
    for (const Symbol& symbol : image_.dynamic_symbols())
      if (!symbol.defined && !symbol.name.empty()) imported.insert(symbol.name);
    for (const std::string& name : imported)
      if (!is_allowed_import(name))
        violation("import " + name + " is not allowed: " + refused_import_reason(name));
    report_.imports.assign(imported.begin(), imported.end());

    for (const std::string& library : image_.dynamic().needed) {
      report_.needed.push_back(library);
      if (!is_allowed_needed_library(library))
        violation("needed library " + library +
                  " is not allowed: a plug-in links only the C and "
                  "C++ runtime libraries");
    }
  }

  // ---- The dynamic section --------------------------------------------------

  // Only what a plug-in linked by vumo_add_metered_plugin() has: anything
  // else would have the loader do something for the plug-in (search other
  // directories, load an auditor, resolve through a filter) that the checks
  // of its code cannot see.
  void check_dynamic_section() {
    namespace elf = llvm::ELF;
    static constexpr int64_t kAllowedTags[] = {
        elf::DT_NEEDED,       elf::DT_SONAME,     elf::DT_HASH,         elf::DT_GNU_HASH,
        elf::DT_STRTAB,       elf::DT_SYMTAB,     elf::DT_STRSZ,        elf::DT_SYMENT,
        elf::DT_RELA,         elf::DT_RELASZ,     elf::DT_RELAENT,      elf::DT_RELACOUNT,
        elf::DT_RELR,         elf::DT_RELRSZ,     elf::DT_RELRENT,      elf::DT_JMPREL,
        elf::DT_PLTRELSZ,     elf::DT_PLTREL,     elf::DT_PLTGOT,       elf::DT_INIT,
        elf::DT_FINI,         elf::DT_INIT_ARRAY, elf::DT_INIT_ARRAYSZ, elf::DT_FINI_ARRAY,
        elf::DT_FINI_ARRAYSZ, elf::DT_FLAGS,      elf::DT_FLAGS_1,      elf::DT_VERSYM,
        elf::DT_VERNEED,      elf::DT_VERNEEDNUM, elf::DT_VERDEF,       elf::DT_VERDEFNUM,
        elf::DT_BIND_NOW};
    const DynamicInfo& dynamic = image_.dynamic();
    for (const auto& [tag, text] : dynamic.strings) {
      switch (tag) {
        case elf::DT_RPATH:
        case elf::DT_RUNPATH:
          violation(std::string(tag == elf::DT_RPATH ? "DT_RPATH" : "DT_RUNPATH") + " '" + text +
                    "' is not allowed: the loader would look for the plug-in's libraries there");
          break;
        case elf::DT_AUXILIARY:
        case elf::DT_FILTER:
          violation(
              std::string(tag == elf::DT_FILTER ? "DT_FILTER" : "DT_AUXILIARY") + " '" + text +
              "' is not allowed: the loader would take the plug-in's symbols from another library");
          break;
        case kDtAudit:
        case kDtDepAudit:
          violation(std::string(tag == kDtAudit ? "DT_AUDIT" : "DT_DEPAUDIT") + " '" + text +
                    "' is not allowed: the loader would load an auditor that sees every binding");
          break;
        default:
          break;
      }
    }
    for (const DynamicEntry& entry : dynamic.entries) {
      switch (entry.tag) {
        case elf::DT_RPATH:
        case elf::DT_RUNPATH:
        case elf::DT_AUXILIARY:
        case elf::DT_FILTER:
        case kDtAudit:
        case kDtDepAudit:
          continue;  // named above, with their text
        case elf::DT_TEXTREL:
          violation("DT_TEXTREL is not allowed: the loader would write into the plug-in's code");
          continue;
        case elf::DT_FLAGS: {
          // Bind at load time; static thread-locals (the counters' model).
          const uint64_t unexpected =
              entry.value & ~uint64_t{elf::DF_BIND_NOW | elf::DF_STATIC_TLS};
          if (unexpected != 0)
            violation("DT_FLAGS " + hex(unexpected) +
                      " is not allowed: a plug-in sets only "
                      "DF_BIND_NOW and DF_STATIC_TLS");
          continue;
        }
        case elf::DT_FLAGS_1: {
          const uint64_t unexpected = entry.value & ~uint64_t{elf::DF_1_NOW};
          if (unexpected != 0)
            violation("DT_FLAGS_1 " + hex(unexpected) +
                      " is not allowed: a plug-in sets only DF_1_NOW");
          continue;
        }
        default:
          break;
      }
      if (std::find(std::begin(kAllowedTags), std::end(kAllowedTags), entry.tag) ==
          std::end(kAllowedTags))
        violation("dynamic tag " + hex(static_cast<uint64_t>(entry.tag)) +
                  " is not allowed: a plug-in built by vumo_add_metered_plugin has no such entry");
    }
  }

  // ---- The metering runtime -------------------------------------------------

  void check_runtime_symbols() {
    std::vector<std::string_view> thread_locals(std::begin(kThreadCounters),
                                                std::end(kThreadCounters));
    thread_locals.insert(thread_locals.end(), std::begin(kThreadFields), std::end(kThreadFields));
    for (const std::string_view name : thread_locals) {
      const bool found =
          std::any_of(image_.symbols().begin(), image_.symbols().end(), [&](const Symbol& symbol) {
            return symbol.name == name && symbol.defined && symbol.kind == SymbolKind::Tls;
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

  bool is_glue_name(std::string_view name) const {
    return std::any_of(glue_.routines.begin(), glue_.routines.end(),
                       [&](const RoutineTemplate& routine) { return routine.name == name; });
  }

  void collect_functions() {
    // Symbols sharing an address are one function, known by all its names.
    struct Start {
      std::vector<const Symbol*> symbols;
      uint64_t size = 0;
      bool sized = false;
    };
    std::map<uint64_t, Start> starts;
    for (const Symbol& symbol : image_.symbols()) {
      if (!is_function(symbol) || !in_executable_section(symbol)) continue;
      // The start files' routines carry no sizes: they reach to the next
      // function or to the end of their section.
      const bool unsized_glue = symbol.size == 0 && is_glue_name(symbol.name);
      const uint64_t size = symbol.size > 0 ? symbol.size : unsized_glue ? glue_extent(symbol) : 0;
      if (size == 0) continue;  // code without a sized symbol shows up as uncovered
      Start& start = starts[symbol.value];
      start.symbols.push_back(&symbol);
      start.size = std::max(start.size, size);
      start.sized = start.sized || symbol.size > 0;
    }
    for (const auto& [start, entry] : starts) {
      const std::string& name = entry.symbols.front()->name;
      const auto bytes = image_.bytes_at(start, entry.size);
      if (!bytes) {
        violation(describe(name, start) + ": its code lies outside its section");
        continue;
      }
      // The type id in front of a function's entry is not a function.
      if (const auto id = type_prefix_id(*bytes); id && starts.count(start + entry.size)) {
        prefixes_[start + entry.size] = {start, start + entry.size, *id};
        continue;
      }
      Function function;
      function.code = decode_function(decoder_, name, start, *bytes);
      for (const Symbol* symbol : entry.symbols) function.names.push_back(symbol->name);
      function.sized = entry.sized;
      by_start_[start] = functions_.size();
      functions_.push_back(std::move(function));
    }
  }

  LinkedPlugin linked() const {
    return {image_, decoder_, [this](uint64_t address) { return import_behind_stub(address); }};
  }

  // The runtime's routines and the start files' glue are known by their
  // code: a function is one of them when its bytes are the object's bytes
  // as the linker placed them. Names prove nothing: a routine named like one
  // of them with other code is a violation, as is a second copy.
  void recognise_routines() {
    const LinkedPlugin plugin = linked();
    for (Function& function : functions_) {
      for (const auto* templates : {&runtime_, &glue_}) {
        for (const RoutineTemplate& routine : templates->routines) {
          const uint64_t length = routine.bytes.size();
          // Sized code must be exactly the routine; the glue reaches to
          // the next symbol and may be followed by alignment fill.
          if (function.sized ? function.code.size != length : function.code.size < length) continue;
          if (mismatch(*templates, routine, plugin, function.code.start)) continue;
          function.recognised = &routine;
          function.from_runtime = templates == &runtime_;
          break;
        }
        if (function.recognised) break;
      }
      if (function.recognised && function.code.size != function.recognised->bytes.size()) {
        // What follows the glue is covered only if it is fill.
        const auto bytes = image_.bytes_at(function.code.start, function.recognised->bytes.size());
        function.code = decode_function(decoder_, function.code.name, function.code.start, *bytes);
      }
    }

    // Names of the known routines on code that is not theirs.
    for (Function& function : functions_) {
      for (const std::string& name : function.names) {
        const bool runtime_name = runtime_.find(name) != nullptr;
        const RoutineTemplate* routine = runtime_name ? runtime_.find(name) : glue_.find(name);
        if (routine == nullptr) continue;
        if (function.recognised && function.recognised->name == name) continue;
        std::string why;
        if (function.recognised)
          why =
              "its code is the " + function.recognised->name + " of " + function.recognised->object;
        else if (const auto problem = mismatch(runtime_name ? runtime_ : glue_, *routine, plugin,
                                               function.code.start))
          why = *problem;
        violation(describe(function.code.name, function.code.start) + ": it has the name of " +
                  (runtime_name ? "the metering runtime's " : "the start files' ") + name +
                  " but not its code (" + routine->object + "): " + why);
      }
    }

    // Each known routine once, under its own name.
    std::map<const RoutineTemplate*, std::vector<const Function*>> copies;
    for (const Function& function : functions_)
      if (function.recognised) copies[function.recognised].push_back(&function);
    for (const auto& [routine, found] : copies) {
      const Function* own = nullptr;
      for (const Function* function : found)
        if (function->has_name(routine->name) && own == nullptr) own = function;
      for (const Function* function : found) {
        if (function == own) continue;
        violation(describe(function->code.name, function->code.start) +
                  ": it is a second copy of " +
                  (function->from_runtime ? "the metering runtime's " : "the start files' ") +
                  routine->name + (own ? " (" + hex(own->code.start) + ")" : std::string()) +
                  ": only the one linked from " + routine->object + " may run unmetered");
      }
      if (own != nullptr)
        routine_address_[routine->name] = own->code.start;
      else if (!found.empty())
        routine_address_[routine->name] = found.front()->code.start;
    }

    for (const std::string_view name : {kCommit, kCheckFuel}) {
      if (routine_address_.count(std::string(name))) continue;
      const bool named = std::any_of(functions_.begin(), functions_.end(),
                                     [&](const Function& f) { return f.has_name(name); });
      if (!named)
        violation(std::string(name) + " is not defined: the metering runtime is not linked in");
    }
    if (const auto it = routine_address_.find(std::string(kCommit)); it != routine_address_.end())
      commit_address_ = it->second;
  }

  void check_personalities() {
    const auto it = routine_address_.find(names::personality);
    check_personality_slots(image_,
                            it == routine_address_.end() ? std::nullopt : std::optional(it->second),
                            report_.violations);
  }

  // Least fixed point: a function is taken never to return until its code
  // shows a way back to its caller, given what is known of its callees.
  void find_functions_that_can_leave() {
    for (bool changed = true; changed;) {
      changed = false;
      for (Function& function : functions_) {
        if (function.can_leave) continue;
        if (function.code.undecodable || leaves(analyse(function.code))) {
          function.can_leave = true;
          changed = true;
        }
      }
    }
  }

  // Whether a function's flow hands control back to its caller: a jump out
  // of it to a function that never returns (the runtime's routines end in
  // tail calls of the unwinder's entry points) does not.
  bool leaves(const FlowReport& flow) const {
    if (flow.reaches_return || !flow.indirect_jumps.empty() || flow.runs_past_end) return true;
    const auto leaves_through = [this](const BranchFinding& jump) {
      return !never_returns_at(jump.target);
    };
    return std::any_of(flow.jumps_out.begin(), flow.jumps_out.end(), leaves_through) ||
           std::any_of(flow.tail_jumps.begin(), flow.tail_jumps.end(), leaves_through);
  }

  // An export may end in a jump to the entry of a function the commit rule
  // holds for (the pass's wrapper jumps to the export's body, whose commit
  // before each return is then the export's): not an export (only the host
  // enters those), not the runtime's or the start files' code. Other
  // functions may not jump out at all.
  FlowReport analyse(const FunctionCode& code) const {
    const std::set<uint64_t> exports = export_addresses();
    CommittingEntry committing_entry;
    if (exports.count(code.start)) {
      committing_entry = [this, exports](uint64_t target) {
        const auto it = by_start_.find(target);
        return it != by_start_.end() && !functions_[it->second].exempt() && !exports.count(target);
      };
    }
    return analyse_flow(
        code, commit_address_.value_or(UINT64_MAX),
        [this](const Instruction& call) { return never_returns(call); }, committing_entry);
  }

  // The import a call reaches: through its PLT stub or its GOT slot.
  std::optional<std::string> callee_import(const Instruction& call) const {
    if (call.target) return import_behind_stub(*call.target);
    if (call.memory_operand)
      if (const Relocation* slot = image_.relocation_at(*call.memory_operand))
        if (!slot->symbol.empty() && !slot->symbol_defined) return slot->symbol;
    return std::nullopt;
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
      if (function.exempt()) continue;
      const FunctionCode& code = function.code;
      const std::string who = describe(code.name, code.start);
      ++report_.functions_checked;
      if (code.undecodable) {
        violation(who + ": cannot decode the instruction at " + hex(*code.undecodable));
        continue;
      }
      check_instructions_allowed(function);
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
                  ": its target is computed at run time (a computed goto, or a jump table, "
                  "which metered code is built without), and the checker cannot prove that "
                  "every value it can take is the start of an instruction of this function: "
                  "it could leave the function, or skip the commit before a return");
      for (const BranchFinding& branch : flow.targets_inside_instructions)
        violation(who + ": branch at " + hex(branch.address) + " targets " + hex(branch.target) +
                  ", which is inside an instruction");
      if (flow.runs_past_end)
        violation(who + ": control runs past the end of the function after the instruction at " +
                  hex(*flow.runs_past_end));
      check_calls_of(function);
    }
    check_type_ids();
  }

  // Instructions metered code may not contain, whatever surrounds them.
  // Every thread-local, the pending counts the store guard compares writes
  // with included, lies relative to the FS base, the thread pointer: code
  // that moves it (or the GS base, the other segment base) would move them
  // out of the compares' sight. A system call does what no store guard
  // sees (it can write any memory, the counters included, or replace the
  // process), so only the runtime's own routines, known by their code, make
  // them. Protection-key rights (PKRU) guard host memory against metered
  // code; WRPKRU sets them and XRSTOR loads them with the rest of the
  // extended state.
  void check_instructions_allowed(const Function& function) {
    struct Refused {
      std::string_view opcode_prefix;
      std::string_view why;
    };
    static constexpr std::string_view kSegmentBase =
        "writes a segment base register: the FS base is the thread pointer, from which the "
        "store guard finds the thread's pending counts, and neither base is metered code's "
        "to move";
    static constexpr std::string_view kSystemCall =
        "makes a system call, which no store guard checks";
    static constexpr Refused kRefused[] = {
        {"WRFSBASE", kSegmentBase},
        {"WRGSBASE", kSegmentBase},
        {"SYSCALL", kSystemCall},
        {"SYSENTER", kSystemCall},
        {"INT",
         "raises a software interrupt, and int $0x80 is a system call no store guard checks"},
        {"WRPKRU",
         "sets the protection-key rights, which keep the host's memory out of metered "
         "code's reach"},
        {"XRSTOR",
         "loads the extended processor state, protection-key rights included, from memory "
         "metered code chose"},
    };
    for (const Instruction& instruction : function.code.instructions) {
      const std::string_view op = instruction.opcode;
      for (const Refused& refused : kRefused) {
        if (!op.starts_with(refused.opcode_prefix)) continue;
        violation(describe(function.code.name, function.code.start) + ": instruction at " +
                  hex(instruction.address) + " (" + instruction_text(instruction.address) + ") " +
                  std::string(refused.why));
        break;
      }
    }
  }

  // ---- Indirect calls -------------------------------------------------------

  void check_calls_of(const Function& function) {
    const CallSiteContext context{
        decoder_,
        [this](uint64_t address, uint64_t size) { return image_.bytes_at(address, size); },
        [this](uint64_t address) {
          if (!in_got(address)) return false;
          const Relocation* slot = image_.relocation_at(address);
          return slot != nullptr && !slot->symbol.empty() && !slot->symbol_defined;
        },
        [this](uint64_t address) {
          if (!in_got(address)) return false;
          const Relocation* slot = image_.relocation_at(address);
          return slot != nullptr && slot->kind == RelocationKind::TlsDescriptor;
        },
        own_code_.first,
        own_code_.second};
    for (const CallFinding& finding : check_indirect_calls(function.code, context, type_ids_))
      violation(describe(function.code.name, function.code.start) + ": " + finding.what);
    const auto record = routine_address_.find(names::record_host_callback);
    for (const CallFinding& finding : check_callback_records(
             function.code, function.has_name(names::entry_point),
             record == routine_address_.end() ? std::nullopt : std::optional(record->second),
             [this, exports = export_addresses()](uint64_t target) {
               if (exports.count(target)) return true;
               const auto stub = import_behind_stub(target);
               return stub && contains(kExportedFunctions, *stub);
             },
             decoder_))
      violation(describe(function.code.name, function.code.start) + ": " + finding.what);
  }

  // The plug-in's own code, from the first page it loads (the loader
  // reserves the image from there) to the end of its last executable
  // section: what a checked call may reach.
  static std::pair<uint64_t, uint64_t> own_code_of(const ElfImage& image) {
    constexpr uint64_t kPage = 4096;
    uint64_t first = UINT64_MAX;
    uint64_t end = 0;
    for (const Section& section : image.sections()) {
      if (!section.allocated || section.thread_local_data) continue;
      first = std::min(first, section.address);
      if (section.executable) end = std::max(end, section.address + section.size);
    }
    if (end == 0) return {0, 0};
    return {first / kPage * kPage, end};
  }

  // Where the exported functions start.
  std::set<uint64_t> export_addresses() const {
    std::set<uint64_t> addresses;
    for (const Symbol& symbol : image_.dynamic_symbols())
      if (symbol.defined && symbol.kind == SymbolKind::Function &&
          contains(kExportedFunctions, symbol.name))
        addresses.insert(symbol.value);
    return addresses;
  }

  void check_type_ids() {
    // The host calls the exports unchecked; metered code may not reach them.
    for (const uint64_t entry : export_addresses())
      if (const auto prefix = prefixes_.find(entry); prefix != prefixes_.end())
        violation("the export at " + label_of(entry) + " carries a type id at " +
                  hex(prefix->second.start) +
                  ": a checked call of metered code could reach it, and only the host calls it");
    for (const CallFinding& finding :
         check_type_id_places(image_, type_ids_, prefixes_, [this](uint64_t entry) {
           const auto it = by_start_.find(entry);
           return it != by_start_.end() && !functions_[it->second].exempt();
         }))
      violation(finding.what);
  }

  // ---- What only the runtime may touch --------------------------------------

  struct Guarded {
    std::string name;
    std::string rule;  // who may, for the message
  };

  bool in_got(uint64_t address) const {
    const Section* section = image_.section_at(address);
    return section != nullptr && (section->name == ".got" || section->name == ".got.plt");
  }

  // Addresses metered code may not refer to: the budget and the signature
  // (and GOT slots holding their addresses), __check_fuel, and the slots of
  // the imports only the runtime's routines may call. Words outside the GOT
  // holding one of these addresses are violations themselves: code could
  // write or call through them without naming anything.
  std::map<uint64_t, std::pair<uint64_t, Guarded>> guarded_addresses() {
    std::map<uint64_t, std::pair<uint64_t, Guarded>> guarded;  // start -> (end, what)
    const char* const runtime_only = "which only the metering runtime's routines may touch";
    const std::string commit_only = "which only " + std::string(kCommit) + " may call";
    const std::string runtime_routines_only = runtime_routines_rule();
    for (const Symbol& symbol : image_.dynamic_symbols())
      if (symbol.defined && is_runtime_global(symbol.name))
        guarded[symbol.value] = {symbol.value + std::max<uint64_t>(symbol.size, 1),
                                 {symbol.name, runtime_only}};
    if (const auto it = routine_address_.find(std::string(kCheckFuel));
        it != routine_address_.end())
      guarded[it->second] = {it->second + 1, {std::string(kCheckFuel), commit_only}};

    auto holder = [&](const Relocation& relocation) -> std::optional<Guarded> {
      if (!relocation.symbol.empty()) {
        if (is_runtime_global(relocation.symbol)) return Guarded{relocation.symbol, runtime_only};
        if (is_runtime_only_import(relocation.symbol))
          return Guarded{relocation.symbol, runtime_routines_only};
        if (!relocation.symbol_defined) return std::nullopt;
      }
      uint64_t value = static_cast<uint64_t>(relocation.addend);
      if (relocation.kind != RelocationKind::Relative) value += relocation.symbol_value;
      if (relocation.kind != RelocationKind::Relative && relocation.symbol.empty())
        return std::nullopt;
      auto it = guarded.upper_bound(value);
      if (it == guarded.begin()) return std::nullopt;
      --it;
      if (value >= it->second.first) return std::nullopt;
      return it->second.second;
    };
    std::vector<std::pair<uint64_t, Guarded>> slots;
    for (const Relocation& relocation : image_.dynamic_relocations()) {
      if (relocation.kind == RelocationKind::TlsDescriptor ||
          relocation.kind == RelocationKind::TlsOffset)
        continue;
      const auto held = holder(relocation);
      if (!held) continue;
      if (in_got(relocation.offset)) {
        slots.emplace_back(relocation.offset, *held);
        continue;
      }
      const Section* section = image_.section_at(relocation.offset);
      violation("the word at " + hex(relocation.offset) + " in " +
                (section ? section->name : std::string("no section")) + " holds the address of " +
                held->name + ", " + held->rule + ": code could reach it through that pointer");
    }
    for (const auto& [slot, held] : slots) guarded[slot] = {slot + 8, held};
    return guarded;
  }

  void check_references() {
    const auto guarded = guarded_addresses();
    if (region_)
      check_words_into_region(
          image_, *region_, [this](uint64_t address) { return in_got(address); },
          report_.violations);
    auto find = [&](uint64_t address) -> const Guarded* {
      auto it = guarded.upper_bound(address);
      if (it == guarded.begin()) return nullptr;
      --it;
      return address < it->second.first ? &it->second.second : nullptr;
    };
    for (const Function& function : functions_) {
      if (function.exempt()) continue;
      const std::string who = describe(function.code.name, function.code.start);
      for (const Instruction& instruction : function.code.instructions) {
        const bool transfer = instruction.kind == InstructionKind::Call ||
                              instruction.kind == InstructionKind::Jump ||
                              instruction.kind == InstructionKind::ConditionalJump;
        const char* verb = !transfer                                   ? "refers to"
                           : instruction.kind == InstructionKind::Call ? "calls"
                                                                       : "jumps to";
        const Guarded* what = nullptr;
        std::optional<Guarded> stub_import;
        if (instruction.target) {
          what = find(*instruction.target);
          if (what == nullptr)
            if (const auto import = import_behind_stub(*instruction.target);
                import && is_runtime_only_import(*import)) {
              stub_import = Guarded{*import, runtime_routines_rule()};
              what = &*stub_import;
            }
        }
        if (what == nullptr && instruction.memory_operand) what = find(*instruction.memory_operand);
        if (what == nullptr) {
          if (region_)
            if (const auto problem = region_reference_problem(instruction, *region_))
              violation(who + ": instruction at " + hex(instruction.address) + " " + *problem);
          continue;
        }
        violation(who + ": instruction at " + hex(instruction.address) + " " + verb + " " +
                  what->name + ", " + what->rule);
      }
    }
  }

  // ---- The counters the pass writes ------------------------------------------

  // The counters and the GOT slots that hold a counter's thread-pointer
  // offset (the pending counts, initial-exec) or address (the memory counters).
  CounterLayout counter_layout() const {
    const std::map<std::string, Counter> by_name = {
        {names::pending_fuel, Counter::PendingFuel},
        {names::pending_signature, Counter::PendingSignature},
        {names::unsafe_stack_pointer, Counter::UnsafeStackPointer},
        {names::curr_memory_usage, Counter::CurrentMemory},
        {names::total_memory_usage, Counter::TotalMemory},
        {names::max_memory_usage, Counter::PeakMemory}};
    CounterLayout layout;
    std::map<std::string, CounterPlace> places;
    for (const Symbol& symbol : image_.symbols()) {
      if (!symbol.defined) continue;
      const auto it = by_name.find(symbol.name);
      if (it == by_name.end()) continue;
      const bool tls = symbol.kind == SymbolKind::Tls;
      if (tls != (it->second == Counter::PendingFuel || it->second == Counter::PendingSignature ||
                  it->second == Counter::UnsafeStackPointer))
        continue;
      places[symbol.name] = {tls, symbol.value};
      layout.counters[{tls, symbol.value}] = it->second;
    }
    for (const Relocation& relocation : image_.dynamic_relocations()) {
      if (!in_got(relocation.offset)) continue;
      if (!relocation.symbol.empty()) {
        if (const auto it = places.find(relocation.symbol); it != places.end())
          layout.slots[relocation.offset] = it->second;
        if (!relocation.symbol_defined && contains(kAllocationEntryPoints, relocation.symbol))
          layout.entry_point_slots[relocation.offset] = relocation.symbol;
      } else if (relocation.kind == RelocationKind::TlsOffset) {
        const CounterPlace place{true, static_cast<uint64_t>(relocation.addend)};
        if (layout.counters.count(place)) layout.slots[relocation.offset] = place;
      }
    }
    return layout;
  }

  // The GOT slots holding a TLS descriptor, each with the counter whose
  // offset its resolver returns, if it is one's: by the symbol's name, or,
  // for the plug-in's own thread-locals, by the offset in its TLS block.
  std::map<uint64_t, std::optional<Counter>> tls_descriptor_slots(
      const CounterLayout& layout) const {
    std::map<uint64_t, std::optional<Counter>> slots;
    for (const Relocation& relocation : image_.dynamic_relocations()) {
      if (relocation.kind != RelocationKind::TlsDescriptor || !in_got(relocation.offset)) continue;
      std::optional<Counter>& counter = slots[relocation.offset];
      CounterPlace place{true, static_cast<uint64_t>(relocation.addend)};
      if (!relocation.symbol.empty()) {
        if (!relocation.symbol_defined) continue;
        place.value = relocation.symbol_value + static_cast<uint64_t>(relocation.addend);
      }
      if (const auto it = layout.counters.find(place); it != layout.counters.end())
        counter = it->second;
    }
    return slots;
  }

  // Where the unwinder enters the plug-in's landing pads, read once. A call
  // of a function that neither returns nor calls anything (the store
  // guard's stop, which ends the process by a system call) cannot raise.
  const UnwindEntries& unwinding() {
    if (!unwinding_) {
      unwinding_ = UnwindEntries{metering::landing_pads(image_), {}};
      unwinding_->can_raise = [this](const Instruction& call) { return !ends_the_process(call); };
    }
    return *unwinding_;
  }

  bool ends_the_process(const Instruction& call) const {
    if (!call.target) return false;
    const auto it = by_start_.find(*call.target);
    if (it == by_start_.end()) return false;
    const Function& callee = functions_[it->second];
    return !callee.can_leave && !callee.code.undecodable &&
           std::none_of(callee.code.instructions.begin(), callee.code.instructions.end(),
                        [](const Instruction& i) { return i.kind == InstructionKind::Call; });
  }

  void check_counter_accesses() {
    const CounterLayout layout = counter_layout();
    if (const auto problem = pending_block_problem(layout)) violation(*problem);
    if (layout.slots.empty() && layout.entry_point_slots.empty()) return;
    for (const Function& function : functions_) {
      if (function.exempt()) continue;
      for (const CounterFinding& finding : metering::check_counter_accesses(
               function.code, layout, decoder_,
               [this](const Instruction& call) { return never_returns(call); },
               [this](const Instruction& call) { return callee_import(call); }, &counter_operands_,
               &unwinding(), &unsafe_pointer_operands_))
        violation(describe(function.code.name, function.code.start) + ": instruction at " +
                  hex(finding.address) + " " + finding.what);
    }
  }

  // ---- Every write misses the counters ---------------------------------------

  // The plug-in's own writable data: allocated, writable, neither code, nor
  // the GOT (read-only once the loader has bound it), nor a thread-local image.
  bool writable_data(uint64_t address, uint64_t size) const {
    const Section* section = image_.section_at(address);
    if (section == nullptr || !section->writable || section->executable ||
        section->thread_local_data || in_got(address))
      return false;
    return size <= section->address + section->size - address;
  }

  std::string instruction_text(uint64_t address) const {
    const Section* section = image_.section_at(address);
    if (section == nullptr) return "?";
    const auto bytes = image_.bytes_at(address, section->address + section->size - address);
    if (!bytes) return "?";
    return decoder_.text(*bytes, address);
  }

  void check_write_guards() {
    if (!region_) return;  // its absence is a violation of its own
    WriteGuardContext context;
    context.region = *region_;
    context.writable_data = [this](uint64_t address, uint64_t size) {
      return writable_data(address, size);
    };
    context.commit_address = commit_address_;
    context.never_returns = [this](const Instruction& call) { return never_returns(call); };
    context.callee_import = [this](const Instruction& call) { return callee_import(call); };
    context.counter_operands = &counter_operands_;
    context.unsafe_pointer_operands = &unsafe_pointer_operands_;
    context.every_write = every_write_;
    context.unwinding = &unwinding();
    std::set<uint64_t> pending_slots, unsafe_stack_slots;
    const CounterLayout layout = counter_layout();
    for (const auto& [slot, place] : layout.slots)
      if (const auto it = layout.counters.find(place); it != layout.counters.end()) {
        if (it->second == Counter::PendingFuel) pending_slots.insert(slot);
        if (it->second == Counter::UnsafeStackPointer) unsafe_stack_slots.insert(slot);
      }
    context.pending_offset_slots = &pending_slots;
    context.unsafe_stack_slots = &unsafe_stack_slots;
    const std::map<uint64_t, std::optional<Counter>> descriptor_slots =
        tls_descriptor_slots(layout);
    context.tls_descriptor_slots = &descriptor_slots;
    if (const auto it = routine_address_.find(names::stop_counter_store);
        it != routine_address_.end())
      context.stop_address = it->second;
    for (const Function& function : functions_) {
      if (function.exempt() || function.code.undecodable) continue;
      for (const WriteFinding& finding :
           metering::check_write_guards(function.code, decoder_, context))
        violation(describe(function.code.name, function.code.start) + ": instruction at " +
                  hex(finding.address) + " (" + instruction_text(finding.address) + ") " +
                  finding.what);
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

  // Whether the runtime's routine the loader runs (its one initialiser,
  // recognised by its code) starts at `address`.
  bool is_loader_routine(uint64_t address) const {
    const auto it = by_start_.find(address);
    if (it == by_start_.end()) return false;
    const Function& function = functions_[it->second];
    if (!function.recognised || !function.from_runtime) return false;
    for (const RuntimeRoutineEntry& routine : kRuntimeRoutines)
      if (routine.callers == RoutineCallers::loader && function.recognised->name == routine.name)
        return true;
    return false;
  }

  // The start-file routine whose code lies at `address`, if one does.
  std::optional<std::string> recognised_glue_at(uint64_t address) const {
    const auto it = by_start_.find(address);
    if (it == by_start_.end()) return std::nullopt;
    const Function& function = functions_[it->second];
    if (!function.recognised || function.from_runtime) return std::nullopt;
    return function.recognised->name;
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
        if (label != ".fini_array" && label != "DT_FINI_ARRAY" && is_loader_routine(target))
          continue;
        const auto name = recognised_glue_at(target);
        if (!name || !contains(kInitialiserGlue, *name))
          violation(where + " points at " + label_of(target) +
                    ", not at linker start-up glue: loading the plug-in would run it");
      }
    }

    if (dynamic.init && recognised_glue_at(*dynamic.init) != "_init")
      violation("DT_INIT points at " + label_of(*dynamic.init) + ", not at _init");
    if (dynamic.fini && recognised_glue_at(*dynamic.fini) != "_fini")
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
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Function& function : functions_)
      ranges.emplace_back(function.code.start, function.code.start + function.code.size);
    for (const auto& [entry, prefix] : prefixes_) ranges.emplace_back(prefix.start, entry);
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> covered;  // [start, end), by start
    for (const auto& [start, end] : ranges) {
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

  const bool every_write_;
  ElfImage image_;
  const std::pair<uint64_t, uint64_t> own_code_;  // [start, end) a checked call may reach
  const CodeTemplates runtime_;
  const CodeTemplates glue_;
  X86Decoder decoder_;
  CheckReport report_;
  std::optional<uint64_t> commit_address_;
  std::optional<CounterRegion> region_;              // the shared counters' region
  std::map<std::string, uint64_t> routine_address_;  // recognised routine -> its address
  std::vector<Function> functions_;                  // by start address
  std::map<uint64_t, std::size_t> by_start_;         // start -> index into functions_
  mutable std::map<uint64_t, std::optional<std::string>> stubs_;
  std::map<uint64_t, std::string> function_names_;  // first function symbol at each address
  std::optional<UnwindEntries> unwinding_;
  std::set<uint64_t> counter_operands_;         // counter accesses check_counter_accesses() decides
  std::set<uint64_t> unsafe_pointer_operands_;  // those of them at the unsafe stack pointer
  std::map<uint64_t, TypePrefix> prefixes_;     // type prefixes, by the entry they type
  std::map<uint32_t, uint64_t> type_ids_;       // ids checked calls compare with -> a call
};

}  // namespace

// The runtime archive beside the running checker (build/bin and build/lib,
// or an installed bin and lib), else the one of the build that made it.
std::string default_runtime() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error)
    for (const char* library_dir : {"lib", VUMO_CHECK_INSTALL_LIBDIR}) {
      const std::filesystem::path beside =
          self.parent_path().parent_path() / library_dir / "libvumo_metering_runtime.a";
      if (std::filesystem::exists(beside, error)) return beside.string();
    }
  return VUMO_CHECK_DEFAULT_RUNTIME;
}

CheckOptions default_check_options() {
  CheckOptions options;
  options.runtime = default_runtime();
  options.start_files = split_paths(VUMO_CHECK_DEFAULT_START_FILES);
  return options;
}

std::vector<std::string> split_paths(const std::string& files) {
  std::vector<std::string> paths;
  for (std::size_t at = 0; at <= files.size();) {
    const std::size_t end = std::min(files.find(':', at), files.size());
    if (end > at) paths.push_back(files.substr(at, end - at));
    at = end + 1;
  }
  return paths;
}

CheckReport check_plugin(const std::string& path, const CheckOptions& options) {
  return PluginChecker(path, options).run();
}

}  // namespace vumo::metering
