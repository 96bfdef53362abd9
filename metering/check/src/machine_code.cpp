/*
 * Turns raw x86-64 bytes into Instruction records through LLVM's machine-code layer. The
 * constructor builds the LLVM objects once, and decode and text each run the disassembler over
 * them. decode sorts the instruction by how control leaves it, splits its operands into memory,
 * immediates and registers, then asks the name-based helpers for the memory width. Registers pass
 * through family, so a data flow can match a write of EAX with a read of RAX by comparing numbers.
 */
#include "machine_code.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "llvm/ADT/StringRef.h"
#include "llvm/MC/MCAsmInfo.h"
#include "llvm/MC/MCContext.h"
#include "llvm/MC/MCDisassembler/MCDisassembler.h"
#include "llvm/MC/MCInst.h"
#include "llvm/MC/MCInstPrinter.h"
#include "llvm/MC/MCInstrAnalysis.h"
#include "llvm/MC/MCInstrDesc.h"
#include "llvm/MC/MCInstrInfo.h"
#include "llvm/MC/MCRegisterInfo.h"
#include "llvm/MC/MCSubtargetInfo.h"
#include "llvm/MC/MCTargetOptions.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Support/TargetSelect.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/TargetParser/Triple.h"

namespace vumo::metering {

// Member order matters: the context, disassembler and printer refer to the tables declared above
// them, and members are destroyed in reverse order, so the users go first.
struct X86Decoder::Machine {
  const llvm::Triple triple{"x86_64-unknown-linux-gnu"};
  std::unique_ptr<const llvm::MCRegisterInfo> registers;
  std::unique_ptr<const llvm::MCAsmInfo> asm_info;
  std::unique_ptr<const llvm::MCSubtargetInfo> subtarget;
  std::unique_ptr<const llvm::MCInstrInfo> instructions;
  std::unique_ptr<const llvm::MCInstrAnalysis> analysis;
  std::unique_ptr<llvm::MCContext> context;
  std::unique_ptr<const llvm::MCDisassembler> disassembler;
  std::unique_ptr<llvm::MCInstPrinter> printer;
};

namespace {

// The memory width an opcode's name gives: the first number in it when a
// memory or register operand kind follows (MOV32mr, ADD64mi8, XADD64rm,
// ST_FP80m), in bytes.
std::optional<uint64_t> width_in_name(llvm::StringRef name) {
  // In VMOVDQU8Z128mr the 8 is followed by Z and skipped, then 128 is followed by m and gives 16
  // bytes. MOVAPSmr has no number and gives nothing.
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(name[at]))) continue;
    std::size_t end = at;
    uint64_t bits = 0;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
      bits = bits * 10 + static_cast<uint64_t>(name[end++] - '0');
    const bool operand_kind = end < name.size() && (name[end] == 'm' || name[end] == 'r');
    if (operand_kind && bits >= 8 && bits % 8 == 0 && bits <= 512) return bits / 8;
    // The loop's own increment then steps past the character at `end`, which is no digit, so no
    // number is missed.
    at = end;
  }
  return std::nullopt;
}

// The memory width of SSE and AVX moves of one element or half of a vector
// register, which the register's width does not give: movq and movsd store
// or load 8 bytes of an xmm register, movd and movss 4, pextrb 1. Their VEX
// forms start with V, their EVEX forms also carry Z (or Z128) before the
// operands' kinds.
std::optional<uint64_t> width_of_vector_part(llvm::StringRef name) {
  struct Part {
    const char* name;
    uint64_t bytes;
  };
  static constexpr Part kParts[] = {
      {"MOVPQI2QImr", 8}, {"MOVQI2PQIrm", 8}, {"MOVSDmr", 8},     {"MOVSDrm", 8},
      {"MOVSDrm_alt", 8}, {"MOVLPSmr", 8},    {"MOVLPDmr", 8},    {"MOVHPSmr", 8},
      {"MOVHPDmr", 8},    {"MOVLPSrm", 8},    {"MOVLPDrm", 8},    {"MOVHPSrm", 8},
      {"MOVHPDrm", 8},    {"MOVPDI2DImr", 4}, {"MOVDI2PDIrm", 4}, {"MOVSSmr", 4},
      {"MOVSSrm", 4},     {"MOVSSrm_alt", 4}, {"PEXTRBmr", 1},    {"PEXTRWmr", 2},
      {"PEXTRDmr", 4},    {"PEXTRQmr", 8},    {"EXTRACTPSmr", 4}, {"PINSRBrm", 1},
      {"PINSRWrm", 2},    {"PINSRDrm", 4},    {"PINSRQrm", 8},    {"INSERTPSrm", 4},
      {"MOVSDto64mr", 8}, {"MOVSS2DImr", 4},  {"MOV64toSDrm", 8}, {"MOVDI2SSrm", 4},
  };
  // Compares a name with a table entry, directly or with Z or Z128 put between stem and operand
  // kinds. For base MOVSDrm the last character outside the kind letters is D, so the stem is
  // MOVSD, the tail rm, and MOVSDZrm and MOVSDZ128rm match too.
  auto matches = [](llvm::StringRef candidate, llvm::StringRef base) {
    if (candidate == base) return true;
    // The operands' kinds end the name: mr, rm, and the like.
    const std::size_t kinds = base.find_last_not_of("mri_alt");
    if (kinds == llvm::StringRef::npos) return false;
    const llvm::StringRef stem = base.take_front(kinds + 1);
    const llvm::StringRef tail = base.drop_front(kinds + 1);
    for (const char* evex : {"Z", "Z128"})
      if (candidate == (stem + evex + tail).str()) return true;
    return false;
  };
  for (const Part& part : kParts) {
    if (matches(name, part.name)) return part.bytes;
    // VMOVSDZrm loses its V here and then matches MOVSDrm through the Z form: 8 bytes.
    if (name.starts_with("V") && matches(name.drop_front(1), part.name)) return part.bytes;
  }
  return std::nullopt;
}

// The memory width of a load that widens what it reads, given last in the
// name after the memory operand's kind: MOVZX32rm8 and MOVSX64rm32 read 1
// and 4 bytes into a wider register, CRC32r32m16 reads 2 (the first number
// is the register's width there).
std::optional<uint64_t> width_after_memory_kind(llvm::StringRef name) {
  // The suffix would hide the trailing number: MOVZX32rm8_NOREX has to be read as MOVZX32rm8.
  name.consume_back("_NOREX");
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  // A trailing number counts only right after an m. ADD64mi8 ends in 8 after an i, which is the
  // immediate's width, so it gets nothing here and width_in_name finds its 64. The test for fewer
  // than two characters keeps the next index in range.
  if (digits == name.size() || digits < 2 || name[digits - 1] != 'm') return std::nullopt;
  const char before = name[digits - 2];
  // The m has to follow a register kind or a number: r in MOVZX32rm8, the 2 of 32 in CRC32r32m16.
  if (before != 'r' && !std::isdigit(static_cast<unsigned char>(before))) return std::nullopt;
  uint64_t bits = 0;
  for (std::size_t at = digits; at < name.size(); ++at)
    bits = bits * 10 + static_cast<uint64_t>(name[at] - '0');
  if (bits < 8 || bits % 8 != 0 || bits > 512) return std::nullopt;
  return bits / 8;
}

}  // namespace

X86Decoder::X86Decoder() : machine_(std::make_unique<Machine>()) {
  // These calls fill LLVM's target registry, so they have to run before lookupTarget and before
  // the create functions below.
  LLVMInitializeX86TargetInfo();
  LLVMInitializeX86TargetMC();
  LLVMInitializeX86Disassembler();

  Machine& m = *machine_;
  std::string error;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(m.triple.str(), error);
  if (target == nullptr) throw std::runtime_error("no x86-64 disassembler in LLVM: " + error);
  m.registers.reset(target->createMCRegInfo(m.triple.str()));
  const llvm::MCTargetOptions options;
  m.asm_info.reset(target->createMCAsmInfo(*m.registers, m.triple.str(), options));
  m.subtarget.reset(target->createMCSubtargetInfo(m.triple.str(), "", ""));
  m.instructions.reset(target->createMCInstrInfo());
  m.analysis.reset(target->createMCInstrAnalysis(m.instructions.get()));
  if (!m.registers || !m.asm_info || !m.subtarget || !m.instructions || !m.analysis)
    throw std::runtime_error("cannot set up the x86-64 disassembler");
  m.context = std::make_unique<llvm::MCContext>(m.triple, m.asm_info.get(), m.registers.get(),
                                                m.subtarget.get());
  m.disassembler.reset(target->createMCDisassembler(*m.subtarget, *m.context));
  if (!m.disassembler) throw std::runtime_error("cannot set up the x86-64 disassembler");
  // Syntax variant 0: AT&T, as objdump prints by default.
  m.printer.reset(
      target->createMCInstPrinter(m.triple, 0, *m.asm_info, *m.instructions, *m.registers));
  if (!m.printer) throw std::runtime_error("cannot set up the x86-64 instruction printer");
}

// Defined here because destroying the unique_ptr needs the complete Machine, which the header only
// declares.
X86Decoder::~X86Decoder() = default;

// `bytes` may run on past the instruction: one is decoded from the front and its length goes into
// `size`, so a caller can step to the next.
std::optional<Instruction> X86Decoder::decode(std::span<const uint8_t> bytes,
                                              uint64_t address) const {
  const Machine& m = *machine_;
  llvm::MCInst inst;
  uint64_t size = 0;
  const auto status = m.disassembler->getInstruction(
      inst, size, llvm::ArrayRef<uint8_t>(bytes.data(), bytes.size()), address, llvm::nulls());
  // LLVM's SoftFail, for encodings it can decode but holds to be dubious, is refused like a plain
  // failure.
  if (status != llvm::MCDisassembler::Success || size == 0) return std::nullopt;

  Instruction out;
  out.address = address;
  out.size = size;
  const llvm::StringRef name = m.instructions->getName(inst.getOpcode());

  const llvm::MCInstrAnalysis& a = *m.analysis;
  uint64_t target = 0;
  // A direct target counts from the end of the instruction: a 5-byte call at 0x1000 with
  // displacement 0x20 leads to 0x1025.
  const bool has_target = a.evaluateBranch(inst, address, size, target);
  // Without a direct target the branch is indirect, and the slot it reads is recorded if it is
  // RIP-relative. For `call *%rax` memory_operand stays empty.
  auto set_destination = [&] {
    out.indirect = !has_target;
    if (has_target)
      out.target = target;
    else
      out.memory_operand = a.evaluateMemoryOperandAddress(inst, m.subtarget.get(), address, size);
  };

  if (a.isReturn(inst)) {
    out.kind = InstructionKind::Return;
  } else if (a.isCall(inst)) {
    out.kind = InstructionKind::Call;
    set_destination();
  } else if (a.isConditionalBranch(inst)) {
    // Asked before isBranch, which holds for conditional jumps too; the other order would lose
    // their fall-through path.
    out.kind = InstructionKind::ConditionalJump;
    set_destination();
  } else if (a.isBranch(inst) || a.isIndirectBranch(inst)) {
    out.kind = InstructionKind::Jump;
    set_destination();
  } else if (name == "TRAP" || name == "HLT" || name.starts_with("UD1") || name == "UD2B") {
    // TRAP is LLVM's name for ud2.
    out.kind = InstructionKind::Trap;
  } else if (name.starts_with("NOOP") || name == "INT3") {
    out.kind = InstructionKind::Padding;
  }
  // Gives loads, stores and lea their RIP-relative address; direct branches are left out.
  if (!out.target && !out.memory_operand)
    out.memory_operand = a.evaluateMemoryOperandAddress(inst, m.subtarget.get(), address, size);

  out.opcode = std::string_view(name.data(), name.size());
  const llvm::MCInstrDesc& desc = m.instructions->get(inst.getOpcode());
  uint64_t register_bytes = 0;
  // Operands that are written come first, then those read. A two-operand add lists its destination
  // in both roles, so `add %ecx, %eax` writes RAX and reads RAX and RCX.
  for (unsigned i = 0; i < inst.getNumOperands(); ++i) {
    const llvm::MCOperand& operand = inst.getOperand(i);
    // lea's address is a memory operand in form, though nothing is read.
    const bool in_memory = (i < desc.getNumOperands() &&
                            desc.operands()[i].OperandType == llvm::MCOI::OPERAND_MEMORY) ||
                           (name.starts_with("LEA") && i == 1);
    // An x86 memory reference takes five operands in a row: base, scale, index, displacement,
    // segment. They are consumed together, so scale and displacement never show up among the
    // immediates, nor base and index among `reads`. With fewer than five left, the parts are
    // handled as ordinary operands below.
    if (in_memory && !out.memory && i + 4 < inst.getNumOperands()) {
      MemoryOperand memory;
      memory.base = family(inst.getOperand(i).getReg());
      memory.index = family(inst.getOperand(i + 2).getReg());
      if (inst.getOperand(i + 1).isImm()) memory.scale = inst.getOperand(i + 1).getImm();
      if (inst.getOperand(i + 3).isImm()) memory.displacement = inst.getOperand(i + 3).getImm();
      memory.segment = inst.getOperand(i + 4).getReg();
      out.memory = memory;
      i += 4;
      continue;
    }
    if (operand.isImm()) {
      // A direct branch's displacement is an immediate operand too, so for a jcc it is what
      // `immediate` holds.
      if (!out.immediate) out.immediate = operand.getImm();
      out.immediates.push_back(operand.getImm());
    }
    if (!operand.isReg() || operand.getReg() == 0) continue;
    // The widest register the instruction moves sizes a memory operand
    // whose width the name does not give.
    if (i < desc.getNumOperands() && desc.operands()[i].RegClass >= 0) {
      const auto bytes = m.registers->getRegClass(desc.operands()[i].RegClass).getSizeInBits() / 8;
      register_bytes = std::max<uint64_t>(register_bytes, bytes);
    }
    (i < desc.getNumDefs() ? out.writes : out.reads).push_back(family(operand.getReg()));
  }
  // Walks the legacy prefixes up to the first other byte, a REX prefix or the opcode. The flag
  // reports the byte alone: movsd, encoded F2 0F 10, sets it without repeating anything.
  for (uint64_t at = 0; at < size; ++at) {
    const uint8_t byte = bytes[at];
    const bool legacy_prefix = byte == 0xf0 || byte == 0xf2 || byte == 0xf3 || byte == 0x2e ||
                               byte == 0x36 || byte == 0x3e || byte == 0x26 || byte == 0x64 ||
                               byte == 0x65 || byte == 0x66 || byte == 0x67;
    if (!legacy_prefix) break;
    if (byte == 0xf2 || byte == 0xf3) out.repeat_prefix = true;
  }
  // `memory` alone does not mean an access, since lea fills it as well; these two flags tell.
  out.loads = desc.mayLoad();
  out.stores = desc.mayStore();
  // LLVM's tables take instructions without a pattern to touch memory; these
  // read or write a segment base register and nothing else.
  if (name.starts_with("RDFSBASE") || name.starts_with("RDGSBASE") ||
      name.starts_with("WRFSBASE") || name.starts_with("WRGSBASE"))
    out.loads = out.stores = false;
  if (out.memory) {
    // The order matters, from the most specific rule to the least. width_in_name would give
    // MOVZX32rm8 4 bytes instead of 1, and VMOVHPDZ128rm 16 instead of 8. The register's width
    // comes last, as it says nothing of partial moves.
    out.memory_bytes =
        name == "SETCCm" ? std::optional<uint64_t>(1) : width_after_memory_kind(name);
    if (!out.memory_bytes) out.memory_bytes = width_of_vector_part(name);
    if (!out.memory_bytes) out.memory_bytes = width_in_name(name);
    if (!out.memory_bytes && register_bytes > 0) out.memory_bytes = register_bytes;
  }
  // Zeroing idioms (xor r, r; sub r, r) do not read the register.
  const bool zeroing = (name.starts_with("XOR") || name.starts_with("SUB")) &&
                       name.ends_with("rr") && out.reads.size() == 2 &&
                       out.reads[0] == out.reads[1] && !out.writes.empty() &&
                       out.writes[0] == out.reads[0];
  // Has to happen before the implicit registers are added: the test counts explicit reads only,
  // and clearing later would drop the implicit ones.
  if (zeroing) out.reads.clear();
  // Registers the encoding does not spell out, such as RSP for a push or the flags for an add. A
  // family can therefore occur more than once in a list.
  for (const llvm::MCPhysReg reg : desc.implicit_uses()) out.reads.push_back(family(reg));
  for (const llvm::MCPhysReg reg : desc.implicit_defs()) out.writes.push_back(family(reg));
  return out;
}

// Picks, among the register and those containing it, the one with the most subregisters: from AL,
// AX, EAX and RAX that is RAX. An xmm register likewise yields the zmm register around it. A
// register that nothing contains stays itself, and 0, no register, stays 0.
unsigned X86Decoder::family(unsigned reg) const {
  if (reg == 0) return 0;
  const llvm::MCRegisterInfo& registers = *machine_->registers;
  unsigned best = reg;
  std::size_t most = 0;
  for (const llvm::MCPhysReg super : registers.superregs_inclusive(reg)) {
    std::size_t count = 0;
    for (const llvm::MCPhysReg sub : registers.subregs(super)) (void)sub, ++count;
    if (count > most) {
      most = count;
      best = super;
    }
  }
  return best;
}

// A linear scan over LLVM's upper-case names, case-sensitive. The result is not reduced to its
// family: pass "EAX" through family before comparing it with an Instruction's registers.
unsigned X86Decoder::register_named(std::string_view name) const {
  const llvm::MCRegisterInfo& registers = *machine_->registers;
  for (unsigned reg = 1; reg < registers.getNumRegs(); ++reg)
    if (std::string_view(registers.getName(reg)) == name) return reg;
  return 0;
}

// Decodes again, since an Instruction does not keep the MCInst the printer needs.
std::string X86Decoder::text(std::span<const uint8_t> bytes, uint64_t address) const {
  const Machine& m = *machine_;
  llvm::MCInst inst;
  uint64_t size = 0;
  const auto status = m.disassembler->getInstruction(
      inst, size, llvm::ArrayRef<uint8_t>(bytes.data(), bytes.size()), address, llvm::nulls());
  if (status != llvm::MCDisassembler::Success || size == 0) return {};
  std::string text;
  llvm::raw_string_ostream out(text);
  m.printer->printInst(&inst, address, "", *m.subtarget, out);
  out.flush();
  // The printer indents with tabs; a report wants one line of single spaces.
  std::string line;
  for (const char c : text) {
    const char d = c == '\t' ? ' ' : c;
    // Drops leading blanks and folds runs, so a tab before and after the mnemonic leaves "movq
    // %rax, (%rcx)".
    if (d == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += d;
  }
  return line;
}

// Binary search, so unsorted code gives wrong answers. With instructions at 0x10, 0x13 and 0x18,
// address 0x13 gives 1, while 0x15 lands on the one at 0x18, differs from it and gives nothing.
// That is how an address inside an instruction is told from a start.
std::optional<std::size_t> index_of_instruction_at(const std::vector<Instruction>& code,
                                                   uint64_t address) {
  const auto it = std::lower_bound(
      code.begin(), code.end(), address,
      [](const Instruction& instruction, uint64_t wanted) { return instruction.address < wanted; });
  if (it == code.end() || it->address != address) return std::nullopt;
  return static_cast<std::size_t>(it - code.begin());
}

}  // namespace vumo::metering
