// Decodes x86-64 machine code one instruction at a time into the few facts
// the control-flow checks need: how control leaves the instruction, and
// where a direct branch or a call through memory leads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vumo::metering {

enum class InstructionKind {
  Other,            // falls through to the next instruction
  Return,           // ret
  Call,             // call, direct or indirect
  Jump,             // unconditional jmp, direct or indirect
  ConditionalJump,  // jcc, loop, jrcxz: the target or the next instruction
  Trap,             // ud2, hlt: control does not continue
  Padding,          // nop of any length or int3, as alignment fill
};

struct Instruction {
  uint64_t address = 0;
  uint64_t size = 0;
  InstructionKind kind = InstructionKind::Other;
  // A branch or call whose destination is not in the instruction itself.
  bool indirect = false;
  // The destination of a direct branch or call.
  std::optional<uint64_t> target;
  // The RIP-relative address the instruction refers to: the slot an indirect
  // branch or call reads its destination from (a GOT or PLT slot), the
  // location a load or store touches, the address a lea computes.
  std::optional<uint64_t> memory_operand;
};

class X86Decoder {
 public:
  X86Decoder();
  ~X86Decoder();
  X86Decoder(const X86Decoder&) = delete;
  X86Decoder& operator=(const X86Decoder&) = delete;

  // The instruction at the start of `bytes`, which sit at `address`;
  // nothing when the bytes are not a valid instruction.
  std::optional<Instruction> decode(std::span<const uint8_t> bytes, uint64_t address) const;

 private:
  struct Machine;
  std::unique_ptr<Machine> machine_;
};

}  // namespace vumo::metering
