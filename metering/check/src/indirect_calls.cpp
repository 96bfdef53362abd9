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

}  // namespace

std::optional<uint32_t> type_prefix_id(std::span<const uint8_t> bytes) {
  if (bytes.size() < 5) return std::nullopt;
  const std::size_t fill = bytes.size() - 5;
  for (std::size_t i = 0; i < fill; ++i)
    if (bytes[i] != kNop) return std::nullopt;
  if (bytes[fill] != kMovToEax) return std::nullopt;
  return read_u32(bytes.subspan(fill + 1));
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
  for (std::size_t at = 0; at < code.size(); ++at) {
    const Instruction& call = code[at];
    if (call.kind != InstructionKind::Call || !call.indirect) continue;
    if (call.memory_operand && context.is_import_slot(*call.memory_operand)) continue;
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
