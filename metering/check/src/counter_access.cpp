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
    case Counter::UnsafeStackPointer:
      return names::unsafe_stack_pointer;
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
    case Counter::UnsafeStackPointer:
      // A function's prologue and epilogue, and a variable-size object,
      // move it by storing its new value.
      if (op == "MOV64mr") return std::nullopt;
      break;
  }
  return "changes it with " + std::string(op) + (locked ? " (locked)" : "") +
         ", which the pass's code never does";
}

// One byte of a 64-bit value that holds `share` times the pending fuel's
// offset: its byte `piece` (0 the lowest).
struct ByteShare {
  int64_t share = 0;
  int piece = 0;
  bool operator==(const ByteShare&) const = default;
};

struct State {
  // Registers and the counter place each surely holds.
  std::vector<std::pair<unsigned, CounterPlace>> registers;
  // A memory counter was updated and no allocation entry point called since:
  // on some path, and on every path.
  bool accounting_on_some_path = false;
  bool accounting_on_every_path = false;
  // Registers that surely hold an allocation entry point's address.
  std::vector<std::pair<unsigned, std::string>> entry_points;
  // How much of the pending fuel's offset each register and stack byte
  // holds: k in "k times the offset plus what does not depend on it", or
  // kTangled when it depends on the offset in another way (or by different
  // amounts on different paths). Absent means 0. A stack byte (RSP or RBP
  // plus a displacement) holds its byte of such a value. The flags are set
  // from such a value.
  std::vector<std::pair<unsigned, int64_t>> offset_in;
  std::vector<std::pair<std::pair<unsigned, int64_t>, ByteShare>> offset_in_stack;
  bool derived_flags = false;
};

constexpr int64_t kTangled = INT64_MIN;
// Beyond this many times the offset a value is taken as tangled, so that a
// loop adding it again and again reaches a fixed point.
constexpr int64_t kMostShare = 1 << 16;

int64_t combined(int64_t a, int64_t b, int64_t b_times) {
  if (a == kTangled || b == kTangled) return kTangled;
  const int64_t sum = a + b * b_times;
  return sum > kMostShare || sum < -kMostShare ? kTangled : sum;
}

template <class Key, class Share>
Share share_of(const std::vector<std::pair<Key, Share>>& shares, const Key& key) {
  for (const auto& [held_key, share] : shares)
    if (held_key == key) return share;
  return Share{};
}

template <class Key, class Share>
void set_share(std::vector<std::pair<Key, Share>>& shares, const Key& key, const Share& share) {
  shares.erase(std::remove_if(shares.begin(), shares.end(),
                              [&](const auto& entry) { return entry.first == key; }),
               shares.end());
  if (share != Share{}) shares.emplace_back(key, share);
}

// Joins the shares of another path. Equal ones stay; a share on one path
// and none on the other stays too: compiled code joins a value only with
// itself, or with one that is dead or undefined on the other path (a
// register or stack slot reused, a merge with an undefined value), so the
// path without the share does not use what it holds. Two different shares
// are tangled.
template <class Key, class Share>
bool merge_shares(std::vector<std::pair<Key, Share>>& into,
                  const std::vector<std::pair<Key, Share>>& from, const Share& tangled) {
  bool changed = false;
  for (auto& [key, share] : into) {
    const Share other = share_of(from, key);
    if (share != tangled && other != Share{} && other != share) {
      share = tangled;
      changed = true;
    }
  }
  for (const auto& [key, share] : from)
    if (share_of(into, key) == Share{}) {
      into.emplace_back(key, share);
      changed = true;
    }
  return changed;
}

constexpr ByteShare kTangledByte{kTangled, -1};

template <class T>
bool has(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

template <class T>
void drop(std::vector<T>& values, const T& value) {
  values.erase(std::remove(values.begin(), values.end(), value), values.end());
}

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
  bool changed = registers.size() != before || entries.size() != entries_before ||
                 some != into.accounting_on_some_path || every != into.accounting_on_every_path;
  changed |= merge_shares(into.offset_in, from.offset_in, kTangled);
  changed |= merge_shares(into.offset_in_stack, from.offset_in_stack, kTangledByte);
  if (from.derived_flags && !into.derived_flags) {
    into.derived_flags = true;
    changed = true;
  }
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
                const CalleeImport& callee_import, std::set<uint64_t>* counter_operands,
                const UnwindEntries* unwinding, std::set<uint64_t>* unsafe_pointer_operands)
      : counter_operands_(counter_operands),
        unsafe_pointer_operands_(unsafe_pointer_operands),
        code_(function.instructions),
        layout_(layout),
        slots_(layout.slots),
        never_returns_(never_returns),
        callee_import_(callee_import) {
    rip_ = decoder.family(decoder.register_named("RIP"));
    rsp_ = decoder.family(decoder.register_named("RSP"));
    rbp_ = decoder.family(decoder.register_named("RBP"));
    flags_ = decoder.family(decoder.register_named("EFLAGS"));
    fs_ = decoder.register_named("FS");
    for (const char* name : {"RAX", "RCX", "RDX", "RSI", "RDI", "R8", "R9", "R10", "R11"})
      call_clobbered_.push_back(decoder.family(decoder.register_named(name)));
    if (unwinding != nullptr) unwinds_ = unwind_targets(code_, *unwinding);
  }

  // What each register surely holds at each instruction: on every path to
  // it (a register that holds a counter's place on one path only is not
  // used as one by code the compiler made; a stale value is reused freely).
  std::vector<CounterFinding> run() {
    if (!touches_a_slot()) return {};
    states_.assign(code_.size(), std::nullopt);
    // From the entry (and from each call into the landing pads its
    // exception table names), then from code nothing reaches (entered by
    // the unwinder with nothing known). Alignment fill is not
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
    // The unwinder continues at the call's landing pads with the registers
    // the call keeps (what transfer() leaves after it).
    if (!unwinds_.empty()) next.insert(next.end(), unwinds_[index].begin(), unwinds_[index].end());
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

  // ---- The pending counts' address, the store guard's comparisons ----
  //
  // The store guard compares the address of every write it checks with the
  // pending counts' address, the thread pointer (read from %fs:0) plus the
  // offset the GOT slot of the pending fuel holds. Adding or subtracting that
  // offset is its one use as a number. How much of the offset every value
  // holds is followed through registers, the function's stack slots and the
  // flags, as long as it is computed linearly (copies, adds, subtracts,
  // negation, lea, multiplication and shifts by constants); any other
  // operation on such a value tangles it. A value that holds the offset (or
  // is tangled with it) may only be computed with and compared: it may not
  // address memory (other than in a lea, which computes), be written to
  // memory other than to a stack slot (a spill, followed to its reloads),
  // move the stack pointer or take part in a call, jump or return. Flags set
  // from it may be read only by conditional jumps (other readers tangle
  // what they write). A value in which the offset cancels out (the
  // compiler's strength reduction shares registers between the guard's
  // distances and the program's own addresses, which it then recovers by
  // subtracting one from another) is the program's own again. What the
  // offset is added to is not proven to be the thread pointer: whatever it
  // is, the sum is held to these rules.

  // %fs:0: the thread control block's pointer to itself, the thread pointer.
  bool thread_pointer_read(const Instruction& instruction) const {
    if (!instruction.memory) return false;
    const MemoryOperand& memory = *instruction.memory;
    return memory.segment == fs_ && memory.base == 0 && memory.index == 0 &&
           memory.displacement == 0;
  }

  bool is_pending_start(const CounterPlace& place) const {
    if (!place.thread_local_offset) return false;
    const auto counter = layout_.counters.find(place);
    return counter != layout_.counters.end() && counter->second == Counter::PendingFuel;
  }

  bool holds_pending_offset(const State& state, unsigned family) const {
    const CounterPlace* place = held(state, family);
    return place != nullptr && is_pending_start(*place);
  }

  // Whether the instruction adds the pending fuel's offset to another value
  // or subtracts it from one: add or sub SLOT(%rip), R; add %fs:0, OFFSET;
  // add or sub OFFSET, R (add either way round); lea with OFFSET as base or
  // index.
  bool makes_pending_address(const Instruction& instruction, const State& state) const {
    const std::string_view op = instruction.opcode;
    if (instruction.writes.empty()) return false;
    const unsigned to = instruction.writes.front();
    const bool add = op == "ADD64rm" || op == "ADD64rr" || op == "ADD64rr_REV";
    const bool sub = op == "SUB64rm" || op == "SUB64rr" || op == "SUB64rr_REV";
    if ((add || sub) && op.ends_with("rm") && instruction.memory) {
      if (instruction.memory->base == rip_ && instruction.memory_operand) {
        const auto slot = slots_.find(*instruction.memory_operand);
        return slot != slots_.end() && is_pending_start(slot->second);
      }
      return add && thread_pointer_read(instruction) && holds_pending_offset(state, to);
    }
    if ((add || sub) && instruction.reads.size() >= 2 &&
        instruction.reads[0] != instruction.reads[1]) {
      // reads[0] is the destination's own value, reads[1] the source.
      return holds_pending_offset(state, instruction.reads[1]) ||
             (add && holds_pending_offset(state, instruction.reads[0]));
    }
    if (op == "LEA64r" && instruction.memory && instruction.memory->segment == 0)
      return holds_pending_offset(state, instruction.memory->base) ||
             holds_pending_offset(state, instruction.memory->index);
    return false;
  }

  using StackSlot = std::pair<unsigned, int64_t>;

  // The stack slot the instruction's memory operand names (RSP or RBP plus a
  // displacement), if it names one.
  std::optional<StackSlot> stack_slot(const Instruction& instruction) const {
    if (!instruction.memory) return std::nullopt;
    const MemoryOperand& memory = *instruction.memory;
    if ((memory.base != rsp_ && memory.base != rbp_) || memory.index != 0 || memory.segment != 0)
      return std::nullopt;
    return StackSlot{memory.base, memory.displacement};
  }

  // The bytes the memory operand covers: a widening load reads the width
  // its name ends with (MOVZX32rm8 reads one byte), others the decoder's
  // width, 8 when it has none.
  static int64_t access_width(const Instruction& instruction) {
    const std::string_view op = instruction.opcode;
    if (op.starts_with("MOVZX") || op.starts_with("MOVSX")) {
      if (op.ends_with("rm8")) return 1;
      if (op.ends_with("rm16")) return 2;
      if (op.ends_with("rm32")) return 4;
    }
    return static_cast<int64_t>(instruction.memory_bytes.value_or(8));
  }

  // How much of the offset a register holds (the offset's own register: 1).
  int64_t share(const State& state, unsigned family) const {
    if (family == 0 || family == rip_) return 0;
    if (holds_pending_offset(state, family)) return 1;
    return share_of(state.offset_in, family);
  }

  // How much of the offset the memory operand reads: the pending fuel's GOT
  // slot 1, a stack slot what it holds (tangled when the access takes part
  // of one), anything else 0.
  int64_t memory_share(const Instruction& instruction, const State& state) const {
    if (!instruction.memory) return 0;
    if (instruction.memory->base == rip_ && instruction.memory_operand)
      if (const auto slot = slots_.find(*instruction.memory_operand);
          slot != slots_.end() && is_pending_start(slot->second))
        return 1;
    const auto slot = stack_slot(instruction);
    if (!slot) return 0;
    // Eight bytes of one value, in order, are that value; bytes that hold
    // none, nothing; anything else is tangled.
    const int64_t width = access_width(instruction);
    const ByteShare first = share_of(state.offset_in_stack, *slot);
    bool clean = true, whole = width == 8 && first.piece == 0 && first.share != kTangled;
    for (int64_t at = 0; at < width; ++at) {
      const ByteShare byte =
          share_of(state.offset_in_stack, StackSlot{slot->first, slot->second + at});
      if (byte != ByteShare{}) clean = false;
      if (byte.share != first.share || byte.piece != at) whole = false;
    }
    if (clean) return 0;
    return whole ? first.share : kTangled;
  }

  // The share of what the instruction computes into its first register, from
  // the shares it reads.
  int64_t result_share(const Instruction& instruction, const State& state) const {
    const std::string_view op = instruction.opcode;
    const auto& reads = instruction.reads;
    auto read = [&](std::size_t i) { return i < reads.size() ? share(state, reads[i]) : 0; };
    if (op == "MOV64rr" || op == "MOV64rr_REV") return read(0);
    if (op == "ADD64rr" || op == "ADD64rr_REV") return combined(read(0), read(1), 1);
    if (op == "SUB64rr" || op == "SUB64rr_REV") return combined(read(0), read(1), -1);
    if (op == "ADD64rm") return combined(read(0), memory_share(instruction, state), 1);
    if (op == "SUB64rm") return combined(read(0), memory_share(instruction, state), -1);
    // A load of the GOT slot itself is followed as the offset's place, above.
    if (op == "MOV64rm")
      return instruction.memory->base == rip_ ? 0 : memory_share(instruction, state);
    if (op == "ADD64ri8" || op == "ADD64ri32" || op == "SUB64ri8" || op == "SUB64ri32" ||
        op == "ADD64i32" || op == "SUB64i32" || op == "INC64r" || op == "DEC64r")
      return read(0);
    if (op == "NEG64r") return combined(0, read(0), -1);
    if (op == "LEA64r" && instruction.memory) {
      const MemoryOperand& memory = *instruction.memory;
      return combined(share(state, memory.base), share(state, memory.index),
                      memory.index != 0 ? memory.scale : 0);
    }
    if ((op == "IMUL64rri8" || op == "IMUL64rri32") && instruction.immediate)
      return combined(0, read(0), *instruction.immediate);
    if ((op == "SHL64ri") && instruction.immediate && *instruction.immediate < 16)
      return combined(0, read(0), int64_t{1} << *instruction.immediate);
    return kTangled;
  }

  // Whether a compare's flags tell something of the offset: the shares of
  // what it compares differ.
  bool compare_derived(const Instruction& instruction, const State& state) const {
    const std::string_view op = instruction.opcode;
    const auto& reads = instruction.reads;
    auto read = [&](std::size_t i) { return i < reads.size() ? share(state, reads[i]) : 0; };
    if (op == "CMP64rr" || op == "CMP64rr_REV") return combined(read(0), read(1), -1) != 0;
    if (op == "CMP64rm") return combined(read(0), memory_share(instruction, state), -1) != 0;
    if (op == "CMP64mr") return combined(memory_share(instruction, state), read(0), -1) != 0;
    if (op.starts_with("CMP64ri") || op.starts_with("CMP64mi"))
      return combined(read(0), memory_share(instruction, state), 1) != 0;
    return true;
  }

  void follow_pending_offset(const Instruction& instruction, State& state, bool on,
                             bool makes_pending) {
    const std::string what = "the pending counts' address or a value computed from it";
    const std::string_view op = instruction.opcode;
    const bool lea = op.starts_with("LEA");
    if (instruction.memory && !lea &&
        (share(state, instruction.memory->base) != 0 ||
         share(state, instruction.memory->index) != 0) &&
        !holds_pending_offset(state, instruction.memory->base))
      report(on, instruction, "addresses memory with " + what);

    bool reads_share = false;  // a register, slot or the flags it reads holds some
    for (const unsigned reg : instruction.reads)
      if ((reg == flags_ ? state.derived_flags : share(state, reg) != 0) &&
          !(holds_pending_offset(state, reg) && !makes_pending))
        reads_share = true;
    if (instruction.loads && memory_share(instruction, state) != 0) reads_share = true;
    if (lea && instruction.memory &&
        (share(state, instruction.memory->base) != 0 ||
         share(state, instruction.memory->index) != 0))
      reads_share = true;
    reads_share = reads_share || makes_pending;

    // Writes to memory: a spill into a stack slot carries the share there;
    // anything else holding some is refused.
    const auto slot = stack_slot(instruction);
    if (instruction.stores) {
      int64_t stored = 0;
      if (op == "MOV64mr")
        stored = share(state, instruction.reads.empty() ? 0 : instruction.reads[0]);
      else if (op == "ADD64mr" || op == "SUB64mr")
        stored = combined(memory_share(instruction, state),
                          share(state, instruction.reads.empty() ? 0 : instruction.reads[0]),
                          op == "ADD64mr" ? 1 : -1);
      else if (op.starts_with("ADD64mi") || op.starts_with("SUB64mi"))
        stored = memory_share(instruction, state);
      else if (reads_share)
        stored = kTangled;
      if (stored != 0 && !slot)
        report(on, instruction, "writes " + what + " to memory other than a stack slot");
      if (slot) {
        // The bytes written: a 64-bit value's in order, or tangled when part
        // of a value that holds some is written; nothing when it holds none.
        const int64_t width = access_width(instruction);
        for (int64_t at = 0; at < width; ++at) {
          ByteShare byte;
          if (stored != 0)
            byte = width == 8 && stored != kTangled ? ByteShare{stored, static_cast<int>(at)}
                                                    : kTangledByte;
          set_share(state.offset_in_stack, StackSlot{slot->first, slot->second + at}, byte);
        }
      }
    }
    if (reads_share && !makes_pending &&
        (instruction.kind == InstructionKind::Call || instruction.kind == InstructionKind::Jump ||
         instruction.kind == InstructionKind::Return))
      report(on, instruction, "transfers control with " + what);

    // The registers it writes, and the flags.
    const bool compare = op.starts_with("CMP") || op.starts_with("TEST");
    const int64_t computed = !reads_share ? 0 : (compare ? 0 : result_share(instruction, state));
    bool first = true;
    for (const unsigned reg : instruction.writes) {
      if (reg == rsp_) continue;
      if (reg == flags_) {
        state.derived_flags =
            reads_share && (compare ? compare_derived(instruction, state) : computed != 0);
        continue;
      }
      set_share(state.offset_in, reg, first ? computed : (reads_share ? kTangled : 0));
      first = false;
    }
    if (has(instruction.writes, rsp_)) move_stack(instruction, state, on, reads_share, what);
    if (has(instruction.writes, rbp_)) drop_slots_of(state, rbp_);
  }

  void drop_slots_of(State& state, unsigned base) {
    auto& slots = state.offset_in_stack;
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [&](const auto& entry) { return entry.first.first == base; }),
                slots.end());
  }

  // RSP-based slots follow the stack pointer by pushes, pops and constant
  // adjustments; calls and returns leave it as it was. Any other change of
  // it loses them (a frame given up).
  void move_stack(const Instruction& instruction, State& state, bool on, bool reads_share,
                  const std::string& what) {
    const std::string_view op = instruction.opcode;
    if (reads_share && instruction.kind == InstructionKind::Other && !op.starts_with("PUSH"))
      report(on, instruction, "moves the stack pointer with " + what);
    int64_t moved = 0;
    if (instruction.kind == InstructionKind::Call || instruction.kind == InstructionKind::Return)
      return;
    if (op.starts_with("PUSH64"))
      moved = 8;
    else if (op.starts_with("POP64"))
      moved = -8;
    else if ((op == "SUB64ri8" || op == "SUB64ri32") && instruction.immediate)
      moved = *instruction.immediate;
    else if ((op == "ADD64ri8" || op == "ADD64ri32") && instruction.immediate)
      moved = -*instruction.immediate;
    else {
      drop_slots_of(state, rsp_);
      return;
    }
    for (auto& [slot, byte] : state.offset_in_stack)
      if (slot.first == rsp_) slot.second += moved;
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
    // The store guard's one use of the pending fuel's offset as a number:
    // added to the thread pointer, it gives the pending counts' address.
    const bool makes_pending = makes_pending_address(instruction, state);

    // The slot itself: only loaded into a register (or added to the thread
    // pointer, above).
    std::optional<CounterPlace> loaded;
    if (instruction.memory_operand && instruction.memory && instruction.memory->base == rip_)
      if (const auto slot = slots_.find(*instruction.memory_operand); slot != slots_.end()) {
        if (instruction.opcode == "MOV64rm" && !instruction.writes.empty())
          loaded = slot->second;
        else if (!makes_pending)
          report(on, instruction,
                 "refers to the GOT slot of " + name_of(slot->second) +
                     " other than by loading it into a register");
      }

    for (const unsigned reg : instruction.reads) {
      const CounterPlace* place = held(state, reg);
      if (place == nullptr || makes_pending) continue;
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

    if (instruction.memory && !makes_pending) {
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
        if (on && unsafe_pointer_operands_ != nullptr && counter != layout_.counters.end() &&
            counter->second == Counter::UnsafeStackPointer)
          unsafe_pointer_operands_->insert(instruction.address);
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

    follow_pending_offset(instruction, state, on, makes_pending);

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
  std::set<uint64_t>* unsafe_pointer_operands_;
  const std::vector<Instruction>& code_;
  const CounterLayout& layout_;
  const std::map<uint64_t, CounterPlace>& slots_;
  const NeverReturns& never_returns_;
  const CalleeImport& callee_import_;
  unsigned rip_ = 0, rsp_ = 0, rbp_ = 0, flags_ = 0, fs_ = 0;
  std::vector<unsigned> call_clobbered_;
  std::vector<std::vector<std::size_t>> unwinds_;  // by instruction: its landing pads
  std::vector<std::optional<State>> states_;
  std::vector<CounterFinding> findings_;
};

}  // namespace

std::optional<std::string> pending_block_problem(const CounterLayout& layout) {
  std::optional<uint64_t> fuel, signature, unsafe_stack;
  for (const auto& [place, counter] : layout.counters) {
    if (!place.thread_local_offset) continue;
    if (counter == Counter::PendingFuel) fuel = place.value;
    if (counter == Counter::PendingSignature) signature = place.value;
    if (counter == Counter::UnsafeStackPointer) unsafe_stack = place.value;
  }
  if (!fuel || !signature) return std::nullopt;  // reported as missing where they are looked up
  static_assert(VUMO_METERING_PENDING_SIZE == 24, "two 8-byte counts, the unsafe stack pointer");
  auto misplaced = [&](const char* name, uint64_t at,
                       uint64_t offset) -> std::optional<std::string> {
    if (at == *fuel + offset) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "0x%" PRIx64 ", not %" PRIu64 " bytes after", at, offset);
    char fuel_text[32];
    std::snprintf(fuel_text, sizeof fuel_text, " (0x%" PRIx64 ")", *fuel);
    return std::string(name) + " lies at thread-local offset " + text + " " + names::pending_fuel +
           fuel_text + ": the store guard checks the thread's protected block as one of " +
           std::to_string(VUMO_METERING_PENDING_SIZE) + " bytes";
  };
  if (auto problem = misplaced(names::pending_signature, *signature, 8)) return problem;
  if (unsafe_stack)
    return misplaced(names::unsafe_stack_pointer, *unsafe_stack,
                     VUMO_METERING_UNSAFE_STACK_POINTER_OFFSET);
  return std::nullopt;
}

std::vector<CounterFinding> check_counter_accesses(
    const FunctionCode& function, const CounterLayout& layout, const X86Decoder& decoder,
    const NeverReturns& never_returns, const CalleeImport& callee_import,
    std::set<uint64_t>* counter_operands, const UnwindEntries* unwinding,
    std::set<uint64_t>* unsafe_pointer_operands) {
  return CounterWalker(function, layout, decoder, never_returns, callee_import, counter_operands,
                       unwinding, unsafe_pointer_operands)
      .run();
}

}  // namespace vumo::metering
