#include "function_flow.h"

#include <algorithm>

namespace vumo::metering {

FunctionCode decode_function(const X86Decoder& decoder, std::string name, uint64_t start,
                             std::span<const uint8_t> bytes) {
  FunctionCode function;
  function.name = std::move(name);
  function.start = start;
  function.size = bytes.size();
  uint64_t offset = 0;
  while (offset < bytes.size()) {
    const auto instruction = decoder.decode(bytes.subspan(offset), start + offset);
    if (!instruction) {
      function.undecodable = start + offset;
      break;
    }
    offset += instruction->size;
    function.instructions.push_back(*instruction);
  }
  return function;
}

namespace {

// Forward propagation of one bit per path: "the last call was the commit".
// A path reaching an instruction without that bit dominates: one such path
// is enough to make a return a violation, so each instruction is visited at
// most once per bit value.
class FlowWalker {
 public:
  FlowWalker(const FunctionCode& function, uint64_t commit_address,
             const NeverReturns& never_returns, const CommittingEntry& committing_entry)
      : function_(function),
        code_(function.instructions),
        commit_address_(commit_address),
        never_returns_(never_returns),
        committing_entry_(committing_entry),
        seen_uncommitted_(code_.size(), false),
        seen_committed_(code_.size(), false) {}

  FlowReport run() {
    find_branch_faults();
    if (code_.empty()) return std::move(report_);
    visit(0, false);
    drain();
    // Unreached code is entered by the unwinder, never after a commit.
    // Alignment fill is not code that runs and starts no such region.
    for (std::size_t i = 0; i < code_.size(); ++i) {
      if (seen_uncommitted_[i] || seen_committed_[i]) continue;
      if (code_[i].kind == InstructionKind::Padding) continue;
      visit(i, false);
      drain();
    }
    std::sort(report_.uncommitted_returns.begin(), report_.uncommitted_returns.end());
    return std::move(report_);
  }

 private:
  uint64_t end() const { return function_.start + function_.size; }
  bool inside(uint64_t address) const { return address >= function_.start && address < end(); }

  // The index of the instruction starting at `address`, if one does.
  std::optional<std::size_t> index_at(uint64_t address) const {
    return index_of_instruction_at(code_, address);
  }

  // An unoptimised build places the empty block that follows a call which
  // never returns (a rethrow, say) at the very end of the function, and
  // jumps to it: a jump to the function's end right after such a call can
  // never run.
  bool is_dead_jump_to_end(std::size_t index) const {
    const Instruction& instruction = code_[index];
    if (index == 0 || instruction.kind != InstructionKind::Jump || instruction.indirect ||
        *instruction.target != end()) {
      return false;
    }
    const Instruction& before = code_[index - 1];
    return before.kind == InstructionKind::Call && never_returns_(before);
  }

  // A tail call: the callee commits before it returns to this function's
  // caller. Only an unconditional jump qualifies, so no path goes on here.
  bool is_tail_jump(const Instruction& instruction) const {
    return instruction.kind == InstructionKind::Jump && !instruction.indirect &&
           committing_entry_ && committing_entry_(*instruction.target);
  }

  // Faults of the code itself, wherever they sit, reached or not.
  void find_branch_faults() {
    for (std::size_t index = 0; index < code_.size(); ++index) {
      const Instruction& instruction = code_[index];
      if (instruction.kind == InstructionKind::Return) ++report_.returns;
      const bool jump = instruction.kind == InstructionKind::Jump ||
                        instruction.kind == InstructionKind::ConditionalJump;
      if (!jump) continue;
      if (instruction.indirect) {
        report_.indirect_jumps.push_back(instruction.address);
      } else if (!inside(*instruction.target)) {
        if (is_dead_jump_to_end(index)) continue;
        if (is_tail_jump(instruction)) {
          report_.tail_jumps.push_back({instruction.address, *instruction.target});
          continue;
        }
        report_.jumps_out.push_back({instruction.address, *instruction.target});
      } else if (!index_at(*instruction.target)) {
        report_.targets_inside_instructions.push_back({instruction.address, *instruction.target});
      }
    }
  }

  void visit(std::size_t index, bool committed) {
    auto& seen = committed ? seen_committed_ : seen_uncommitted_;
    if (seen[index]) return;
    seen[index] = true;
    pending_.push_back({index, committed});
  }

  void fall_through(std::size_t index, bool committed) {
    if (index + 1 < code_.size())
      visit(index + 1, committed);
    else if (!report_.runs_past_end)
      report_.runs_past_end = code_[index].address;
  }

  void branch_to(uint64_t target, bool committed) {
    if (!inside(target)) return;  // reported as a jump out
    if (const auto index = index_at(target)) visit(*index, committed);
  }

  void drain() {
    while (!pending_.empty()) {
      const auto [index, committed] = pending_.back();
      pending_.pop_back();
      const Instruction& instruction = code_[index];
      switch (instruction.kind) {
        case InstructionKind::Return:
          report_.reaches_return = true;
          if (!committed) report_.uncommitted_returns.push_back(instruction.address);
          break;
        case InstructionKind::Call: {
          const bool commits = !instruction.indirect && *instruction.target == commit_address_;
          if (!never_returns_(instruction)) fall_through(index, commits);
          break;
        }
        case InstructionKind::Jump:
          if (!instruction.indirect) branch_to(*instruction.target, committed);
          break;
        case InstructionKind::ConditionalJump:
          if (!instruction.indirect) branch_to(*instruction.target, committed);
          fall_through(index, committed);
          break;
        case InstructionKind::Trap:
          break;
        case InstructionKind::Other:
        case InstructionKind::Padding:
          fall_through(index, committed);
          break;
      }
    }
  }

  struct Pending {
    std::size_t index;
    bool committed;
  };

  const FunctionCode& function_;
  const std::vector<Instruction>& code_;
  const uint64_t commit_address_;
  const NeverReturns& never_returns_;
  const CommittingEntry& committing_entry_;
  std::vector<bool> seen_uncommitted_;
  std::vector<bool> seen_committed_;
  std::vector<Pending> pending_;
  FlowReport report_;
};

}  // namespace

FlowReport analyse_flow(const FunctionCode& function, uint64_t commit_address,
                        const NeverReturns& never_returns,
                        const CommittingEntry& committing_entry) {
  return FlowWalker(function, commit_address, never_returns, committing_entry).run();
}

}  // namespace vumo::metering
