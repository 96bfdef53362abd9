// Decodes x86-64 machine code one instruction at a time into the few facts
// the control-flow checks need: how control leaves the instruction, and
// where a direct branch or a call through memory leads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// An x86-64 memory operand: base + index * scale + displacement, in a segment.
// Registers are given as their 64-bit families (see X86Decoder::family).
struct MemoryOperand {
  unsigned base = 0;   // 0: none; the RIP family for RIP-relative operands
  unsigned index = 0;  // 0: none
  unsigned segment = 0;
  int64_t displacement = 0;
  int64_t scale = 1;  // of the index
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

  // What data-flow checks need.
  std::string_view opcode;       // LLVM's opcode name, e.g. "ADD64mi8"
  std::vector<unsigned> reads;   // register families read, outside the memory operand
  std::vector<unsigned> writes;  // register families written
  std::optional<MemoryOperand> memory;
  std::optional<int64_t> immediate;  // the first immediate operand
  std::vector<int64_t> immediates;   // every immediate operand, in order (a jcc's condition last)
  bool loads = false;                // reads memory
  bool stores = false;               // writes memory
  // The bytes the memory operand spans, when the opcode says: from the width
  // in LLVM's name (MOV32mr, ADD64mi8; for a widening load the width after
  // the memory operand's kind, MOVZX32rm8: 1) or, without one, the register
  // it moves (MOVAPSmr: an xmm register, 16). Nothing for opcodes that say
  // neither (FXSAVE); SETCCm writes 1.
  std::optional<uint64_t> memory_bytes;
  // A rep or repne prefix (a string instruction then runs rcx times).
  bool repeat_prefix = false;
};

// The index of the instruction of `code` (sorted by address) that starts at
// `address`, if one does.
std::optional<std::size_t> index_of_instruction_at(const std::vector<Instruction>& code,
                                                   uint64_t address);

class X86Decoder {
 public:
  X86Decoder();
  ~X86Decoder();
  X86Decoder(const X86Decoder&) = delete;
  X86Decoder& operator=(const X86Decoder&) = delete;

  // The instruction at the start of `bytes`, which sit at `address`;
  // nothing when the bytes are not a valid instruction.
  std::optional<Instruction> decode(std::span<const uint8_t> bytes, uint64_t address) const;

  // The 64-bit register a register belongs to (EAX, AX and AL are RAX);
  // other registers are their own family.
  unsigned family(unsigned reg) const;
  // The register of this name ("RSP", "FS", ...), 0 when there is none.
  unsigned register_named(std::string_view name) const;
  // The instruction at the start of `bytes` in AT&T syntax ("movq %rax, (%rcx)"),
  // for reports; empty when the bytes are not a valid instruction.
  std::string text(std::span<const uint8_t> bytes, uint64_t address) const;

 private:
  struct Machine;
  std::unique_ptr<Machine> machine_;
};

}  // namespace vumo::metering
