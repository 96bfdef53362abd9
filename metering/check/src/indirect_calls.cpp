#include "indirect_calls.h"

#include <cinttypes>
#include <cstdio>
#include <set>

namespace vumo::metering {
namespace {

constexpr uint8_t kNop = 0x90;
constexpr uint8_t kMovToEax = 0xb8;  // mov $imm32, %eax
constexpr int64_t kIdOffset = -4;    // where a check reads the target's id

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

uint32_t read_u32(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// A `je` to the instruction after the next: `74 rel8` or `0f 84 rel32`.
bool is_jump_if_equal(const Instruction& jump, const CallSiteContext& context) {
  const auto bytes = context.bytes_at(jump.address, jump.size);
  if (!bytes || bytes->empty()) return false;
  if (jump.size == 2) return (*bytes)[0] == 0x74;
  return jump.size == 6 && (*bytes)[0] == 0x0f && (*bytes)[1] == 0x84;
}

bool writes_only(const Instruction& instruction, unsigned reg) {
  for (const unsigned written : instruction.writes)
    if (written != reg) return false;
  return !instruction.writes.empty();
}

// The type id the check ending at `call` (instructions[at]) compares with,
// when the four instructions before it are the check for the call's register.
std::optional<uint32_t> checked_type_id(const std::vector<Instruction>& code, std::size_t at,
                                        const CallSiteContext& context, unsigned scratch) {
  const Instruction& call = code[at];
  if (at < 4 || call.opcode != "CALL64r" || call.reads.empty()) return std::nullopt;
  const unsigned target = call.reads.front();
  const Instruction& load = code[at - 4];
  const Instruction& add = code[at - 3];
  const Instruction& jump = code[at - 2];
  const Instruction& trap = code[at - 1];
  if (load.opcode != "MOV32ri" || !writes_only(load, scratch) || !load.immediate)
    return std::nullopt;
  if (add.opcode != "ADD32rm" || !add.memory || add.memory->base != target ||
      add.memory->index != 0 || add.memory->segment != 0 || add.memory->displacement != kIdOffset ||
      target == scratch)
    return std::nullopt;
  bool adds_to_scratch = false;
  for (const unsigned written : add.writes) adds_to_scratch = adds_to_scratch || written == scratch;
  if (!adds_to_scratch) return std::nullopt;
  if (jump.kind != InstructionKind::ConditionalJump || jump.target != call.address ||
      !is_jump_if_equal(jump, context))
    return std::nullopt;
  if (trap.kind != InstructionKind::Trap || trap.opcode != "TRAP") return std::nullopt;
  return static_cast<uint32_t>(0u - static_cast<uint32_t>(*load.immediate));
}

// The value kept for an argument register held since the function's entry.
constexpr uint64_t kEntryArgument = UINT64_MAX;

// For each instruction, the registers that hold, on every path from the
// function's entry, either the value of an import's GOT slot or the value an
// argument register had at the entry (code no branch from the entry
// reaches, a landing pad, is entered with nothing held). Only loads of such a
// slot and copies of such a register make one; other writes and, for the
// registers a call may clobber, calls end it.
class HeldValues {
 public:
  // `slot`: whether an address is an import's GOT slot. `argument`: the
  // register whose entry value is followed, if any.
  HeldValues(const std::vector<Instruction>& code, const X86Decoder& decoder,
             std::function<bool(uint64_t)> slot, std::optional<unsigned> argument)
      : code_(code), slot_(std::move(slot)) {
    for (const char* name : {"RAX", "RCX", "RDX", "RSI", "RDI", "R8", "R9", "R10", "R11"})
      clobbered_.push_back(decoder.family(decoder.register_named(name)));
    states_.resize(code.size());
    if (!code.empty()) {
      states_[0] = State{};
      if (argument) (*states_[0])[*argument] = kEntryArgument;
      walk(0);
    }
    for (std::size_t start = 0; start < code.size(); ++start) {
      // Alignment fill that no branch reaches runs into the code after it
      // only in the layout, never when the function runs.
      if (states_[start] || code[start].kind == InstructionKind::Padding) continue;
      states_[start] = State{};
      walk(start);
    }
  }

  // Whether `reg` holds an import's slot value when instruction `at` runs.
  bool holds_import(std::size_t at, unsigned reg) const {
    if (!states_[at]) return false;
    const auto it = states_[at]->find(reg);
    return it != states_[at]->end() && it->second != kEntryArgument;
  }

  // Whether `reg` holds the followed argument's entry value there.
  bool holds_argument(std::size_t at, unsigned reg) const {
    if (!states_[at]) return false;
    const auto it = states_[at]->find(reg);
    return it != states_[at]->end() && it->second == kEntryArgument;
  }

 private:
  using State = std::map<unsigned, uint64_t>;  // register -> the GOT slot it holds

  void walk(std::size_t start) {
    std::vector<std::size_t> work = {start};
    while (!work.empty()) {
      const std::size_t at = work.back();
      work.pop_back();
      const Instruction& instruction = code_[at];
      State out = *states_[at];
      transfer(instruction, out);
      auto flow_to = [&](std::size_t next) {
        std::optional<State>& in = states_[next];
        if (!in) {
          in = out;
        } else {
          bool changed = false;
          for (auto it = in->begin(); it != in->end();) {
            const auto other = out.find(it->first);
            if (other == out.end() || other->second != it->second) {
              it = in->erase(it);
              changed = true;
            } else {
              ++it;
            }
          }
          if (!changed) return;
        }
        work.push_back(next);
      };
      const bool falls = instruction.kind != InstructionKind::Return &&
                         instruction.kind != InstructionKind::Jump &&
                         instruction.kind != InstructionKind::Trap;
      if (falls && at + 1 < code_.size()) flow_to(at + 1);
      if (instruction.target && instruction.kind != InstructionKind::Call)
        if (const auto next = index_of_instruction_at(code_, *instruction.target)) flow_to(*next);
    }
  }

  void transfer(const Instruction& instruction, State& state) const {
    if (instruction.kind == InstructionKind::Call)
      for (const unsigned reg : clobbered_) state.erase(reg);
    std::optional<uint64_t> made;
    if (instruction.opcode == "MOV64rm" && instruction.memory_operand &&
        slot_(*instruction.memory_operand))
      made = *instruction.memory_operand;
    if (instruction.opcode == "MOV64rr" && !instruction.reads.empty())
      if (const auto it = state.find(instruction.reads.front()); it != state.end())
        made = it->second;
    for (const unsigned reg : instruction.writes) state.erase(reg);
    if (made && instruction.writes.size() == 1) state[instruction.writes.front()] = *made;
  }

  const std::vector<Instruction>& code_;
  std::function<bool(uint64_t)> slot_;
  std::vector<unsigned> clobbered_;
  std::vector<std::optional<State>> states_;
};

// For each instruction, which registers hold a value proven to lie in a
// known range of the plug-in's image on every path from the function's
// entry: the range check the pass puts before the type check,
//
//   lea   __ehdr_start(%rip), %rB    ; the image's start
//   mov   %rT, %rD
//   sub   %rB, %rD                   ; the target's distance from it
//   cmp   $SIZE, %rD
//   jae   trap                       ; outside: ud2
//
// in whatever registers and order the code generator chose. Each general
// register holds sign * symbol + base * start + constant, where start is
// the image's load address and a symbol names a value the flow does not
// model: made by the instruction that wrote it (a load, a call's result),
// or by the join where paths bring different values (a register at a
// function's entry is the join's own too). `lea` relative to RIP, copies,
// adds, subtracts and negation keep that form. An unsigned compare of
// `symbol - start + c` with a constant teaches, on the edge where it is
// below, where the symbol lies. A symbol made again (the same instruction
// in a loop, the same join) first loses everything known of it. Code no
// branch reaches is entered knowing nothing.
class TargetRanges {
 public:
  // Where a symbol is known to lie: symbol - start - low < length (unsigned).
  struct Range {
    uint64_t low = 0;
    uint64_t length = 0;
    bool operator==(const Range&) const = default;
  };

  // `resolver_calls`: the calls of a TLS descriptor's resolver, which keep
  // every register but rax.
  TargetRanges(const std::vector<Instruction>& code, const X86Decoder& decoder,
               std::set<std::size_t> resolver_calls)
      : code_(code), resolver_calls_(std::move(resolver_calls)) {
    for (const char* name : {"RAX", "RCX", "RDX", "RSI", "RDI", "R8", "R9", "R10", "R11"})
      clobbered_.push_back(decoder.family(decoder.register_named(name)));
    general_ = clobbered_;
    for (const char* name : {"RBX", "RBP", "RSP", "R12", "R13", "R14", "R15"})
      general_.push_back(decoder.family(decoder.register_named(name)));
    flags_ = decoder.family(decoder.register_named("EFLAGS"));
    rip_ = decoder.family(decoder.register_named("RIP"));
    states_.resize(code.size());
    for (std::size_t start = 0; start < code.size(); ++start) {
      if (states_[start] || (start != 0 && code[start].kind == InstructionKind::Padding)) continue;
      State entered;
      for (const unsigned reg : general_) entered.registers[reg] = own(symbol(start, kJoin, reg));
      states_[start] = std::move(entered);
      walk(start);
    }
  }

  // Where the value of `reg` lies, relative to the image's start, when
  // instruction `at` runs: [low, low + length), if that is known.
  std::optional<Range> range_of(std::size_t at, unsigned reg) const {
    if (!states_[at]) return std::nullopt;
    const State& state = *states_[at];
    const auto held = state.registers.find(reg);
    if (held == state.registers.end()) return std::nullopt;
    const Linear& value = held->second;
    if (value.symbol == 0) {
      // A place of the image itself (a function's address made by lea).
      if (value.base != 1) return std::nullopt;
      return Range{value.constant, 1};
    }
    if (value.sign != 1 || value.base != 0) return std::nullopt;
    const auto known = state.ranges.find(value.symbol);
    if (known == state.ranges.end()) return std::nullopt;
    return Range{known->second.low + value.constant, known->second.length};
  }

 private:
  // sign * symbol + base * start + constant, in 64-bit wrapping arithmetic.
  struct Linear {
    uint64_t symbol = 0;  // 0: none
    int sign = 0;         // of the symbol, 1 or -1; 0 without one
    int base = 0;
    uint64_t constant = 0;
    bool operator==(const Linear&) const = default;
  };
  struct Compare {  // the flags hold `value` compared with `bound`
    Linear value;
    uint64_t bound = 0;
    bool operator==(const Compare&) const = default;
  };
  struct State {
    std::map<unsigned, Linear> registers;  // every general register
    std::map<uint64_t, Range> ranges;      // by symbol
    std::optional<Compare> flags;
  };

  // Symbols by where they are made: an instruction's write of a register,
  // or a join (or entry) at an instruction.
  static constexpr uint64_t kWrite = 0;
  static constexpr uint64_t kJoin = 1;
  static uint64_t symbol(std::size_t at, uint64_t kind, unsigned reg) {
    return (static_cast<uint64_t>(at) + 1) << 20 | kind << 19 | reg;
  }
  static Linear own(uint64_t symbol) { return Linear{symbol, 1, 0, 0}; }

  // The opcode without the suffix of an encoding's other direction
  // (MOV64rr_REV is MOV64rr with the operands' roles in the other bits).
  static std::string_view plain_opcode(const Instruction& instruction) {
    std::string_view op = instruction.opcode;
    if (op.ends_with("_REV")) op.remove_suffix(4);
    return op;
  }

  static std::optional<Linear> combine(const Linear& a, const Linear& b, int b_sign) {
    Linear out;
    out.base = a.base + b_sign * b.base;
    if (out.base < -1 || out.base > 1) return std::nullopt;
    out.constant = b_sign > 0 ? a.constant + b.constant : a.constant - b.constant;
    const int b_symbol_sign = b_sign * b.sign;
    if (a.symbol != 0 && b.symbol != 0) {
      if (a.symbol != b.symbol || a.sign + b_symbol_sign != 0) return std::nullopt;
      return out;  // the symbol cancels
    }
    if (a.symbol != 0) out.symbol = a.symbol, out.sign = a.sign;
    if (b.symbol != 0) out.symbol = b.symbol, out.sign = b_symbol_sign;
    return out;
  }

  static std::optional<Linear> held(const State& state, unsigned reg) {
    const auto it = state.registers.find(reg);
    if (it == state.registers.end()) return std::nullopt;
    return it->second;
  }

  // The value `instruction` gives its one written register, when the flow
  // models it.
  std::optional<Linear> modelled(const Instruction& instruction, const State& state) const {
    const std::string_view op = plain_opcode(instruction);
    const auto& reads = instruction.reads;
    if (op == "LEA64r" && instruction.memory) {
      const MemoryOperand& memory = *instruction.memory;
      if (memory.segment != 0) return std::nullopt;
      if (memory.base == rip_) {
        if (memory.index != 0 || !instruction.memory_operand) return std::nullopt;
        return Linear{0, 0, 1, *instruction.memory_operand};
      }
      if (memory.base == 0) return std::nullopt;
      std::optional<Linear> value = held(state, memory.base);
      if (value && memory.index != 0) {
        const auto index = held(state, memory.index);
        value = index && memory.scale == 1 ? combine(*value, *index, 1) : std::nullopt;
      }
      if (value) value->constant += static_cast<uint64_t>(memory.displacement);
      return value;
    }
    if (op == "MOV64rr" && reads.size() == 1) return held(state, reads[0]);
    if ((op == "ADD64rr" || op == "SUB64rr") && reads.size() == 2) {
      const auto a = held(state, reads[0]);
      const auto b = held(state, reads[1]);
      if (!a || !b) return std::nullopt;
      return combine(*a, *b, op == "ADD64rr" ? 1 : -1);
    }
    if ((op == "ADD64ri8" || op == "ADD64ri32" || op == "SUB64ri8" || op == "SUB64ri32" ||
         op == "ADD64i32" || op == "SUB64i32") &&
        reads.size() == 1 && instruction.immediate) {
      auto value = held(state, reads[0]);
      if (!value) return std::nullopt;
      const auto immediate = static_cast<uint64_t>(*instruction.immediate);
      value->constant += op.starts_with("ADD") ? immediate : 0 - immediate;
      return value;
    }
    if (op == "NEG64r" && reads.size() == 1) {
      auto value = held(state, reads[0]);
      if (!value) return std::nullopt;
      value->sign = -value->sign;
      value->base = -value->base;
      value->constant = 0 - value->constant;
      return value;
    }
    if ((op == "MOV64ri" || op == "MOV64ri32") && instruction.immediate)
      return Linear{0, 0, 0, static_cast<uint64_t>(*instruction.immediate)};
    if (op == "MOV32ri" && instruction.immediate)
      return Linear{0, 0, 0, static_cast<uint32_t>(*instruction.immediate)};
    return std::nullopt;
  }

  // What a compare of `instruction` leaves in the flags, when modelled.
  static std::optional<Compare> compared(const Instruction& instruction, const State& state) {
    const std::string_view op = plain_opcode(instruction);
    // CMP64i32 is the short form with rax (an implicit read).
    if ((op == "CMP64ri8" || op == "CMP64ri32" || op == "CMP64i32") &&
        instruction.reads.size() == 1 && instruction.immediate) {
      const auto value = held(state, instruction.reads[0]);
      if (value) return Compare{*value, static_cast<uint64_t>(*instruction.immediate)};
    }
    if (op == "CMP64rr" && instruction.reads.size() == 2) {
      const auto value = held(state, instruction.reads[0]);
      const auto bound = held(state, instruction.reads[1]);
      if (value && bound && bound->symbol == 0 && bound->base == 0)
        return Compare{*value, bound->constant};
    }
    return std::nullopt;
  }

  // Forgets everything known of `symbol`, which is made again: registers
  // that hold its old value get symbols of their own, made at `at` as `kind`.
  void forget(State& state, uint64_t gone, std::size_t at, uint64_t kind) const {
    for (auto& [reg, value] : state.registers)
      if (value.symbol == gone) value = own(symbol(at, kind, reg));
    state.ranges.erase(gone);
    if (state.flags && state.flags->value.symbol == gone) state.flags.reset();
  }

  void write(State& state, std::size_t at, unsigned reg, std::optional<Linear> value) const {
    if (!state.registers.count(reg)) return;  // not a general register
    const uint64_t made = symbol(at, kWrite, reg);
    forget(state, made, at, kWrite);
    state.registers[reg] = value ? *value : own(made);
  }

  void transfer(std::size_t at, State& state) const {
    const Instruction& instruction = code_[at];
    if (instruction.kind == InstructionKind::Call) {
      if (resolver_calls_.count(at) != 0)
        write(state, at, clobbered_.front(), std::nullopt);  // rax
      else
        for (const unsigned reg : clobbered_) write(state, at, reg, std::nullopt);
      state.flags.reset();
    }
    std::size_t written = 0;
    bool writes_flags = false;
    for (const unsigned reg : instruction.writes)
      reg == flags_ ? void(writes_flags = true) : void(++written);
    const std::optional<Linear> value = written == 1 ? modelled(instruction, state) : std::nullopt;
    const std::optional<Compare> flags = writes_flags ? compared(instruction, state) : std::nullopt;
    for (const unsigned reg : instruction.writes)
      if (reg != flags_) write(state, at, reg, value);
    if (writes_flags) state.flags = flags;
  }

  // The range a conditional jump's edge teaches: on the edge where the
  // compared value is below the bound.
  static void learn(const Instruction& jump, bool taken, State& state) {
    if (!state.flags || jump.immediates.empty()) return;
    // x86 condition codes: b 2, ae 3, be 6, a 7.
    const int64_t condition = jump.immediates.back();
    const Compare& compare = *state.flags;
    uint64_t below = 0;  // the value is below this on the edge
    if ((condition == 2 && taken) || (condition == 3 && !taken))
      below = compare.bound;
    else if ((condition == 6 && taken) || (condition == 7 && !taken))
      below = compare.bound + 1;
    else
      return;
    const Linear& value = compare.value;
    // symbol - start + constant < below: symbol - start - (-constant) < below.
    if (value.symbol == 0 || value.sign != 1 || value.base != -1 || below == 0) return;
    const Range learnt{0 - value.constant, below};
    const auto known = state.ranges.find(value.symbol);
    if (known == state.ranges.end() || known->second.length > learnt.length)
      state.ranges[value.symbol] = learnt;
  }

  // Joins `other` into `into`, the state at instruction `at`: a register
  // whose values differ holds the join's own symbol, and whatever held that
  // symbol before (the value of a previous time round a loop) differs too.
  // Returns whether `into` changed.
  bool meet(State& into, State other, std::size_t at) const {
    const State before = into;
    std::set<unsigned> differing;
    for (bool grew = true; grew;) {
      grew = false;
      for (const unsigned reg : general_) {
        if (differing.count(reg)) continue;
        const Linear& a = into.registers.at(reg);
        const Linear& b = other.registers.at(reg);
        bool differs = !(a == b);
        for (const unsigned gone : differing) {
          const uint64_t joined = symbol(at, kJoin, gone);
          differs = differs || a.symbol == joined || b.symbol == joined;
        }
        if (differs) differing.insert(reg), grew = true;
      }
    }
    for (const unsigned reg : differing) {
      const uint64_t joined = symbol(at, kJoin, reg);
      into.ranges.erase(joined);
      other.ranges.erase(joined);
      if (into.flags && into.flags->value.symbol == joined) into.flags.reset();
      into.registers[reg] = own(joined);
    }
    for (auto it = into.ranges.begin(); it != into.ranges.end();) {
      const auto there = other.ranges.find(it->first);
      it = there == other.ranges.end() || !(there->second == it->second) ? into.ranges.erase(it)
                                                                         : std::next(it);
    }
    if (into.flags && !(other.flags && *other.flags == *into.flags)) into.flags.reset();
    return !(into.registers == before.registers && into.ranges == before.ranges &&
             into.flags == before.flags);
  }

  void walk(std::size_t start) {
    std::vector<std::size_t> work = {start};
    while (!work.empty()) {
      const std::size_t at = work.back();
      work.pop_back();
      const Instruction& instruction = code_[at];
      State out = *states_[at];
      transfer(at, out);
      auto flow_to = [&](std::size_t next, State state) {
        std::optional<State>& in = states_[next];
        if (!in) {
          in = std::move(state);
        } else if (!meet(*in, std::move(state), next)) {
          return;
        }
        work.push_back(next);
      };
      const bool falls = instruction.kind != InstructionKind::Return &&
                         instruction.kind != InstructionKind::Jump &&
                         instruction.kind != InstructionKind::Trap;
      const bool conditional = instruction.kind == InstructionKind::ConditionalJump;
      if (falls && at + 1 < code_.size()) {
        State next = out;
        if (conditional) learn(instruction, false, next);
        flow_to(at + 1, std::move(next));
      }
      if (instruction.target && instruction.kind != InstructionKind::Call)
        if (const auto next = index_of_instruction_at(code_, *instruction.target)) {
          State taken = out;
          if (conditional) learn(instruction, true, taken);
          flow_to(*next, std::move(taken));
        }
    }
  }

  const std::vector<Instruction>& code_;
  std::set<std::size_t> resolver_calls_;
  std::vector<unsigned> clobbered_;
  std::vector<unsigned> general_;
  unsigned flags_ = 0;
  unsigned rip_ = 0;
  std::vector<std::optional<State>> states_;
};

}  // namespace

std::optional<uint32_t> type_prefix_id(std::span<const uint8_t> bytes) {
  if (bytes.size() < 5) return std::nullopt;
  const std::size_t fill = bytes.size() - 5;
  for (std::size_t i = 0; i < fill; ++i)
    if (bytes[i] != kNop) return std::nullopt;
  if (bytes[fill] != kMovToEax) return std::nullopt;
  return read_u32(bytes.subspan(fill + 1));
}

// `call *(%rax)` with rax set by the instruction right before it to the
// address of a TLS descriptor's GOT slot: the thread-local access model's
// call of the resolver the loader put in the slot. Nothing branches to the
// call, so rax always holds that address there.
bool is_tls_descriptor_call(const std::vector<Instruction>& code, std::size_t at,
                            const CallSiteContext& context,
                            const std::multimap<uint64_t, uint64_t>& branches_to) {
  if (at == 0 || !context.is_tls_descriptor_slot) return false;
  const Instruction& call = code[at];
  const Instruction& lea = code[at - 1];
  const unsigned rax = context.decoder.family(context.decoder.register_named("RAX"));
  if (call.opcode != "CALL64m" || !call.memory || call.memory->base != rax ||
      call.memory->index != 0 || call.memory->segment != 0 || call.memory->displacement != 0)
    return false;
  if (lea.opcode != "LEA64r" || !lea.memory_operand || lea.writes.size() != 1 ||
      lea.writes.front() != rax || lea.address + lea.size != call.address)
    return false;
  if (branches_to.count(call.address) != 0) return false;
  return context.is_tls_descriptor_slot(*lea.memory_operand);
}

std::vector<CallFinding> check_indirect_calls(const FunctionCode& function,
                                              const CallSiteContext& context,
                                              std::map<uint32_t, uint64_t>& type_ids) {
  std::vector<CallFinding> findings;
  const std::vector<Instruction>& code = function.instructions;
  const unsigned scratch = context.decoder.family(context.decoder.register_named("R10"));

  // Where direct branches of the function lead, and from where.
  std::multimap<uint64_t, uint64_t> branches_to;  // target -> branch
  for (const Instruction& instruction : code)
    if (instruction.target && instruction.kind != InstructionKind::Call)
      branches_to.emplace(*instruction.target, instruction.address);

  std::optional<HeldValues> imports;
  std::optional<TargetRanges> ranges;
  for (std::size_t at = 0; at < code.size(); ++at) {
    const Instruction& call = code[at];
    if (call.kind != InstructionKind::Call || !call.indirect) continue;
    if (call.memory_operand && context.is_import_slot(*call.memory_operand)) continue;
    if (is_tls_descriptor_call(code, at, context, branches_to)) continue;
    const auto id = checked_type_id(code, at, context, scratch);
    if (!id && call.opcode == "CALL64r" && !call.reads.empty()) {
      if (!imports) imports.emplace(code, context.decoder, context.is_import_slot, std::nullopt);
      if (imports->holds_import(at, call.reads.front())) continue;
    }
    if (!id) {
      findings.push_back(
          {call.address,
           "indirect call at " + hex(call.address) +
               " is not type-checked at its target (the pass puts `mov $-ID, %r10d; add "
               "-4(%REG), %r10d; je; ud2` before every call through a computed address): it "
               "could reach any code, a library routine that writes unchecked or the middle of a "
               "metered function"});
      continue;
    }
    type_ids.try_emplace(*id, call.address);
    // The type id says nothing of code outside the plug-in: its target must
    // be proven to lie in the plug-in's own code first.
    if (!ranges) {
      std::set<std::size_t> resolver_calls;
      for (std::size_t i = 0; i < code.size(); ++i)
        if (code[i].kind == InstructionKind::Call &&
            is_tls_descriptor_call(code, i, context, branches_to))
          resolver_calls.insert(i);
      ranges.emplace(code, context.decoder, std::move(resolver_calls));
    }
    const auto range = ranges->range_of(at, call.reads.front());
    const bool inside = range && range->low >= context.own_code_start &&
                        range->low <= context.own_code_end &&
                        range->length <= context.own_code_end - range->low;
    if (!range) {
      findings.push_back(
          {call.address,
           "indirect call at " + hex(call.address) +
               " is not range-checked: on some path to it, its target is not proven to lie in "
               "the plug-in's own code (the pass puts `lea __ehdr_start(%rip), %B; sub %B, %D; "
               "cmp $__vumo_image_code_size, %D; jae` with a copy of the target in D before the "
               "type check): code of another library whose 4 bytes in front equal the type id "
               "would pass the type check"});
    } else if (!inside) {
      findings.push_back(
          {call.address, "indirect call at " + hex(call.address) + " is range-checked against [" +
                             hex(range->low) + ", +" + hex(range->length) +
                             ") from the image's start, which is not inside "
                             "the plug-in's own code [" +
                             hex(context.own_code_start) + ", " + hex(context.own_code_end) +
                             "): it could reach code of another "
                             "library"});
    }
    // Only the check's own `je` may lead past its first instruction.
    for (std::size_t inside = at - 3; inside <= at; ++inside) {
      const auto [first, last] = branches_to.equal_range(code[inside].address);
      for (auto it = first; it != last; ++it) {
        if (inside == at && it->second == code[at - 2].address) continue;
        findings.push_back({it->second, "branch at " + hex(it->second) +
                                            " jumps into the type check of the indirect call at " +
                                            hex(call.address) + ": the check could be skipped"});
      }
    }
  }
  return findings;
}

std::vector<CallFinding> check_callback_records(const FunctionCode& function, bool is_entry_point,
                                                std::optional<uint64_t> record,
                                                const std::function<bool(uint64_t)>& is_export,
                                                const X86Decoder& decoder) {
  std::vector<CallFinding> findings;
  const std::vector<Instruction>& code = function.instructions;
  // The table is entry_point's third argument (rdx); the record routine
  // takes it as its first (rdi).
  const unsigned table = decoder.family(decoder.register_named("RDX"));
  const unsigned first = decoder.family(decoder.register_named("RDI"));
  const HeldValues held(code, decoder, [](uint64_t) { return false; }, table);
  for (std::size_t at = 0; at < code.size(); ++at) {
    const Instruction& instruction = code[at];
    if (!instruction.target) continue;
    const bool transfer = instruction.kind == InstructionKind::Call ||
                          instruction.kind == InstructionKind::Jump ||
                          instruction.kind == InstructionKind::ConditionalJump;
    if (!transfer) continue;
    if (is_export(*instruction.target))
      findings.push_back({instruction.address, "instruction at " + hex(instruction.address) +
                                                   " calls or jumps to an export: only the host "
                                                   "calls the plug-in's exports"});
    if (!record || *instruction.target != *record) continue;
    if (!is_entry_point || instruction.kind != InstructionKind::Call)
      findings.push_back(
          {instruction.address,
           "instruction at " + hex(instruction.address) +
               " reaches the runtime's record of a host callback, which only entry_point calls, "
               "with the callback table the host handed it"});
    else if (!held.holds_argument(at, first))
      findings.push_back(
          {instruction.address,
           "call at " + hex(instruction.address) +
               " records a host callback from a table that may not be the one the host handed "
               "entry_point: on some path to it, its argument is not entry_point's third "
               "argument as entry_point received it"});
  }
  return findings;
}

std::vector<CallFinding> check_type_id_places(
    const ElfImage& image, const std::map<uint32_t, uint64_t>& type_ids,
    const std::map<uint64_t, TypePrefix>& prefixes,
    const std::function<bool(uint64_t entry)>& is_metered_entry) {
  std::vector<CallFinding> findings;
  if (type_ids.empty()) return findings;
  for (const Section& section : image.sections()) {
    if (!section.executable || !section.allocated || section.bytes.size() < 4) continue;
    for (std::size_t offset = 0; offset + 4 <= section.bytes.size(); ++offset) {
      const uint32_t value = read_u32(section.bytes.subspan(offset, 4));
      const auto id = type_ids.find(value);
      if (id == type_ids.end()) continue;
      const uint64_t landing = section.address + offset + 4;
      const auto prefix = prefixes.find(landing);
      if (prefix != prefixes.end() && prefix->second.type_id == value && is_metered_entry(landing))
        continue;
      const bool typed = prefix != prefixes.end() && prefix->second.type_id == value;
      findings.push_back({section.address + offset,
                          "the type id " + hex(value) + " of the checked call at " +
                              hex(id->second) + " occurs at " + hex(section.address + offset) +
                              " in " + section.name + ", " +
                              (typed ? "as the type prefix of code the checker does not meter"
                                     : "not as the type prefix of a function's entry") +
                              ": that call could land at " + hex(landing)});
    }
  }
  return findings;
}

}  // namespace vumo::metering
