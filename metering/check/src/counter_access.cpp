#include "counter_access.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "vumo/metering/contract.h"

namespace vumo::metering {

const char* counter_name(Counter counter) {
  switch (counter) {
    case Counter::PendingFuel:
      return names::pending_fuel;
    case Counter::PendingSignature:
      return names::pending_signature;
    case Counter::CurrentMemory:
      return names::curr_memory_usage;
    case Counter::TotalMemory:
      return names::total_memory_usage;
    case Counter::PeakMemory:
      return names::max_memory_usage;
  }
  return "?";
}

namespace {

bool one_of(std::string_view opcode, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), opcode) != names.end();
}

// Whether the instruction is one the pass's code makes of the counter held
// at the address its memory operand names. `locked`: a lock prefix comes
// right before it.
std::optional<std::string> shape_problem(Counter counter, const Instruction& instruction,
                                         bool locked) {
  const std::string_view op = instruction.opcode;
  if (op.starts_with("LEA")) return std::string("computes its address (") + std::string(op) + ")";
  if (!instruction.stores) return std::nullopt;  // reading a counter forges nothing
  switch (counter) {
    case Counter::PendingFuel:
      if (one_of(op, {"ADD64mi8", "ADD64mi32"})) {
        if (instruction.immediate && *instruction.immediate > 0) return std::nullopt;
        return std::string("adds a constant that is not positive to the pending fuel");
      }
      if (one_of(op, {"ADD64mr", "INC64m", "MOV64mr"})) return std::nullopt;
      break;
    case Counter::PendingSignature:
      if (one_of(op, {"XOR64mi8", "XOR64mi32", "XOR64mr", "MOV64mr"})) return std::nullopt;
      break;
    case Counter::CurrentMemory:
      if (locked && one_of(op, {"XADD64rm", "ADD64mr", "ADD64mi8", "ADD64mi32", "SUB64mr",
                                "SUB64mi8", "SUB64mi32"}))
        return std::nullopt;
      break;
    case Counter::TotalMemory:
      if (locked && one_of(op, {"XADD64rm", "ADD64mr", "ADD64mi8", "ADD64mi32"}))
        return std::nullopt;
      break;
    case Counter::PeakMemory:
      if (locked && op == "CMPXCHG64rm") return std::nullopt;
      break;
  }
  return "changes it with " + std::string(op) + (locked ? " (locked)" : "") +
         ", which the pass's code never does";
}

struct State {
  // Registers and the counter place each surely holds.
  std::vector<std::pair<unsigned, CounterPlace>> registers;
  // A memory counter was updated and no allocation entry point called since:
  // on some path, and on every path.
  bool accounting_on_some_path = false;
  bool accounting_on_every_path = false;
  // Registers that surely hold an allocation entry point's address.
  std::vector<std::pair<unsigned, std::string>> entry_points;
};

const CounterPlace* held(const State& state, unsigned family) {
  for (const auto& [reg, place] : state.registers)
    if (reg == family) return &place;
  return nullptr;
}

void forget(State& state, unsigned family) {
  auto& registers = state.registers;
  registers.erase(std::remove_if(registers.begin(), registers.end(),
                                 [&](const auto& entry) { return entry.first == family; }),
                  registers.end());
  auto& entries = state.entry_points;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const auto& entry) { return entry.first == family; }),
                entries.end());
}

const std::string* entry_point_in(const State& state, unsigned family) {
  for (const auto& [reg, name] : state.entry_points)
    if (reg == family) return &name;
  return nullptr;
}

// Joins what reaches an instruction from another path; true when that
// changed `into`.
bool merge(State& into, const State& from) {
  auto& registers = into.registers;
  const std::size_t before = registers.size();
  registers.erase(std::remove_if(registers.begin(), registers.end(),
                                 [&](const auto& entry) {
                                   return std::find(from.registers.begin(), from.registers.end(),
                                                    entry) == from.registers.end();
                                 }),
                  registers.end());
  auto& entries = into.entry_points;
  const std::size_t entries_before = entries.size();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const auto& entry) {
                                 return std::find(from.entry_points.begin(),
                                                  from.entry_points.end(),
                                                  entry) == from.entry_points.end();
                               }),
                entries.end());
  const bool some = into.accounting_on_some_path || from.accounting_on_some_path;
  const bool every = into.accounting_on_every_path && from.accounting_on_every_path;
  const bool changed = registers.size() != before || entries.size() != entries_before ||
                       some != into.accounting_on_some_path ||
                       every != into.accounting_on_every_path;
  into.accounting_on_some_path = some;
  into.accounting_on_every_path = every;
  return changed;
}

bool is_allocation_entry_point(std::string_view name) {
  return std::find(std::begin(kAllocationEntryPoints), std::end(kAllocationEntryPoints), name) !=
         std::end(kAllocationEntryPoints);
}

class CounterWalker {
 public:
  CounterWalker(const FunctionCode& function, const CounterLayout& layout,
                const X86Decoder& decoder, const NeverReturns& never_returns,
                const CalleeImport& callee_import, std::set<uint64_t>* counter_operands)
      : counter_operands_(counter_operands),
        code_(function.instructions),
        layout_(layout),
        slots_(layout.slots),
        never_returns_(never_returns),
        callee_import_(callee_import) {
    rip_ = decoder.family(decoder.register_named("RIP"));
    fs_ = decoder.register_named("FS");
    for (const char* name : {"RAX", "RCX", "RDX", "RSI", "RDI", "R8", "R9", "R10", "R11"})
      call_clobbered_.push_back(decoder.family(decoder.register_named(name)));
  }

  // What each register surely holds at each instruction: on every path to
  // it (a register that holds a counter's place on one path only is not
  // used as one by code the compiler made; a stale value is reused freely).
  std::vector<CounterFinding> run() {
    if (!touches_a_slot()) return {};
    states_.assign(code_.size(), std::nullopt);
    // From the entry, then from code no branch reaches (the landing pads,
    // entered by the unwinder with nothing known). Alignment fill is not
    // code that runs: a walk from fill that nothing reaches would carry
    // "nothing known" into the code after it, which branches reach knowing
    // more.
    for (std::size_t start = 0; start < code_.size(); ++start) {
      if (states_[start] || (start != 0 && code_[start].kind == InstructionKind::Padding)) continue;
      states_[start] = State{};
      propagate(start);
    }
    for (std::size_t index = 0; index < code_.size(); ++index)
      if (states_[index]) transfer(index, *states_[index], true);
    return std::move(findings_);
  }

 private:
  void propagate(std::size_t start) {
    std::vector<std::size_t> work = {start};
    while (!work.empty()) {
      const std::size_t index = work.back();
      work.pop_back();
      const State out = transfer(index, *states_[index], /*report=*/false);
      for (const std::size_t next : successors(index)) {
        if (!states_[next]) {
          states_[next] = out;
          work.push_back(next);
        } else if (merge(*states_[next], out)) {
          work.push_back(next);
        }
      }
    }
  }

  bool touches_a_slot() const {
    return std::any_of(code_.begin(), code_.end(), [&](const Instruction& instruction) {
      return (instruction.memory_operand &&
              (slots_.count(*instruction.memory_operand) ||
               layout_.entry_point_slots.count(*instruction.memory_operand))) ||
             allocation_call(instruction, State{});
    });
  }

  // The allocation entry point a call reaches, if it reaches one.
  std::optional<std::string> allocation_call(const Instruction& instruction,
                                             const State& state) const {
    if (instruction.kind != InstructionKind::Call) return std::nullopt;
    if (!instruction.target && !instruction.memory)  // through a register
      for (const unsigned reg : instruction.reads)
        if (const std::string* name = entry_point_in(state, reg)) return *name;
    auto name = callee_import_(instruction);
    if (!name || !is_allocation_entry_point(*name)) return std::nullopt;
    return name;
  }

  std::optional<std::size_t> index_at(uint64_t address) const {
    return index_of_instruction_at(code_, address);
  }

  std::vector<std::size_t> successors(std::size_t index) const {
    const Instruction& instruction = code_[index];
    std::vector<std::size_t> next;
    const bool falls = instruction.kind != InstructionKind::Return &&
                       instruction.kind != InstructionKind::Trap &&
                       instruction.kind != InstructionKind::Jump &&
                       !(instruction.kind == InstructionKind::Call && never_returns_(instruction));
    if (falls && index + 1 < code_.size()) next.push_back(index + 1);
    const bool branches = instruction.kind == InstructionKind::Jump ||
                          instruction.kind == InstructionKind::ConditionalJump;
    if (branches && instruction.target)
      if (const auto target = index_at(*instruction.target)) next.push_back(*target);
    return next;
  }

  void report(bool on, const Instruction& instruction, std::string what) {
    if (on) findings_.push_back({instruction.address, std::move(what)});
  }

  // The counter a place names, for messages.
  std::string name_of(const CounterPlace& place) const {
    if (const auto it = layout_.counters.find(place); it != layout_.counters.end())
      return counter_name(it->second);
    return "a metering counter";
  }

  State transfer(std::size_t index, State state, bool on) {
    const Instruction& instruction = code_[index];
    if (instruction.kind == InstructionKind::Padding) return state;  // alignment fill does nothing
    const bool locked = index > 0 && code_[index - 1].opcode == "LOCK_PREFIX" &&
                        code_[index - 1].address + code_[index - 1].size == instruction.address;
    const bool copy = instruction.opcode == "MOV64rr" || instruction.opcode == "MOV64rr_REV";
    std::optional<CounterPlace> copied;
    std::optional<std::string> entry_point_loaded;
    if (instruction.memory_operand && instruction.opcode == "MOV64rm")
      if (const auto it = layout_.entry_point_slots.find(*instruction.memory_operand);
          it != layout_.entry_point_slots.end())
        entry_point_loaded = it->second;
    if (copy && !instruction.reads.empty())
      if (const std::string* name = entry_point_in(state, instruction.reads.front()))
        entry_point_loaded = *name;

    // The slot itself: only loaded into a register.
    std::optional<CounterPlace> loaded;
    if (instruction.memory_operand && instruction.memory && instruction.memory->base == rip_)
      if (const auto slot = slots_.find(*instruction.memory_operand); slot != slots_.end()) {
        if (instruction.opcode == "MOV64rm" && !instruction.writes.empty())
          loaded = slot->second;
        else
          report(on, instruction,
                 "refers to the GOT slot of " + name_of(slot->second) +
                     " other than by loading it into a register");
      }

    for (const unsigned reg : instruction.reads) {
      const CounterPlace* place = held(state, reg);
      if (place == nullptr) continue;
      if (copy) {
        copied = *place;
        continue;
      }
      report(on, instruction,
             "uses the " +
                 std::string(place->thread_local_offset ? "thread-pointer offset" : "address") +
                 " of " + name_of(*place) + " as a value (" + std::string(instruction.opcode) +
                 "), not only to address the counter");
    }

    if (instruction.memory) {
      const MemoryOperand& memory = *instruction.memory;
      if (const CounterPlace* place = held(state, memory.index))
        report(on, instruction, "indexes memory with the offset or address of " + name_of(*place));
      if (const CounterPlace* place = held(state, memory.base)) {
        if (on && counter_operands_ != nullptr) counter_operands_->insert(instruction.address);
        const CounterPlace target{place->thread_local_offset,
                                  place->value + static_cast<uint64_t>(memory.displacement)};
        const auto counter = layout_.counters.find(target);
        if (memory.index != 0 || counter == layout_.counters.end() ||
            (memory.segment == fs_) != place->thread_local_offset)
          report(on, instruction,
                 "addresses memory beside " + name_of(*place) +
                     " (an index, another segment, or a displacement to no counter)");
        else if (const auto problem = shape_problem(counter->second, instruction, locked))
          report(on, instruction, std::string(counter_name(counter->second)) + ": " + *problem);
        if (!place->thread_local_offset && instruction.stores)
          state.accounting_on_some_path = state.accounting_on_every_path = true;
      }
    }

    // Every call of an allocation entry point has the memory accounting
    // before it, on every path: a call without it would hide the memory.
    if (const auto entry_point = allocation_call(instruction, state)) {
      if (!state.accounting_on_every_path)
        report(on, instruction,
               "calls " + *entry_point +
                   " without the memory accounting the pass puts before every such call");
      state.accounting_on_some_path = state.accounting_on_every_path = false;
    }

    for (const unsigned reg : instruction.writes) forget(state, reg);
    if (instruction.kind == InstructionKind::Call)
      for (const unsigned reg : call_clobbered_) forget(state, reg);
    if (!instruction.writes.empty()) {
      if (entry_point_loaded)
        state.entry_points.emplace_back(instruction.writes.front(), *entry_point_loaded);
      if (loaded)
        state.registers.emplace_back(instruction.writes.front(), *loaded);
      else if (copied)
        state.registers.emplace_back(instruction.writes.front(), *copied);
    }
    return state;
  }

  std::set<uint64_t>* counter_operands_;
  const std::vector<Instruction>& code_;
  const CounterLayout& layout_;
  const std::map<uint64_t, CounterPlace>& slots_;
  const NeverReturns& never_returns_;
  const CalleeImport& callee_import_;
  unsigned rip_ = 0, fs_ = 0;
  std::vector<unsigned> call_clobbered_;
  std::vector<std::optional<State>> states_;
  std::vector<CounterFinding> findings_;
};

}  // namespace

std::vector<CounterFinding> check_counter_accesses(const FunctionCode& function,
                                                   const CounterLayout& layout,
                                                   const X86Decoder& decoder,
                                                   const NeverReturns& never_returns,
                                                   const CalleeImport& callee_import,
                                                   std::set<uint64_t>* counter_operands) {
  return CounterWalker(function, layout, decoder, never_returns, callee_import, counter_operands)
      .run();
}

}  // namespace vumo::metering
