// The decoder's facts about single instructions, from their bytes: the
// opcode, the width of the memory operand, and whether it reads or writes
// memory.
#include "machine_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vumo::metering {
namespace {

struct MemoryWidthCase {
  const char* text;  // AT&T syntax, for the test's name and messages
  std::vector<uint8_t> bytes;
  const char* opcode;
  std::optional<uint64_t> memory_bytes;
  bool loads;
  bool stores;
};

void PrintTo(const MemoryWidthCase& check, std::ostream* out) { *out << check.text; }

class MemoryWidthTest : public testing::TestWithParam<MemoryWidthCase> {};

TEST_P(MemoryWidthTest, GivesTheBytesTheMemoryOperandSpans) {
  const MemoryWidthCase& check = GetParam();
  static const X86Decoder decoder;
  const std::optional<Instruction> decoded = decoder.decode(check.bytes, 0x1000);
  ASSERT_TRUE(decoded.has_value()) << check.text;
  EXPECT_EQ(decoded->size, check.bytes.size()) << check.text;
  EXPECT_EQ(std::string(decoded->opcode), check.opcode) << check.text;
  EXPECT_EQ(decoded->memory_bytes, check.memory_bytes) << check.text;
  EXPECT_EQ(decoded->loads, check.loads) << check.text;
  EXPECT_EQ(decoded->stores, check.stores) << check.text;
}

const MemoryWidthCase kMemoryWidthCases[] = {
    // Plain moves and read-modify-writes: the width in the name.
    {"movl %eax, (%rdi)", {0x89, 0x07}, "MOV32mr", 4, false, true},
    {"movb $0, (%rdi)", {0xc6, 0x07, 0x00}, "MOV8mi", 1, false, true},
    {"movq $1, (%rdi)", {0x48, 0xc7, 0x07, 0x01, 0x00, 0x00, 0x00}, "MOV64mi32", 8, false, true},
    {"addq $1, (%rdi)", {0x48, 0x83, 0x07, 0x01}, "ADD64mi8", 8, true, true},
    {"movq (%rdi), %rax", {0x48, 0x8b, 0x07}, "MOV64rm", 8, true, false},
    // Widening loads read fewer bytes than the register they fill.
    {"movzbl (%rdi), %eax", {0x0f, 0xb6, 0x07}, "MOVZX32rm8", 1, true, false},
    {"movzwl (%rdi), %eax", {0x0f, 0xb7, 0x07}, "MOVZX32rm16", 2, true, false},
    {"movzbw (%rdi), %ax", {0x66, 0x0f, 0xb6, 0x07}, "MOVZX16rm8", 1, true, false},
    {"movsbl (%rdi), %eax", {0x0f, 0xbe, 0x07}, "MOVSX32rm8", 1, true, false},
    {"movswq (%rdi), %rax", {0x48, 0x0f, 0xbf, 0x07}, "MOVSX64rm16", 2, true, false},
    {"movslq (%rdi), %rax", {0x48, 0x63, 0x07}, "MOVSX64rm32", 4, true, false},
    {"crc32b (%rdi), %eax", {0xf2, 0x0f, 0x38, 0xf0, 0x07}, "CRC32r32m8", 1, true, false},
    // No width in the name: the register moved, or what the opcode writes.
    {"movaps %xmm0, (%rdi)", {0x0f, 0x29, 0x07}, "MOVAPSmr", 16, false, true},
    {"sete (%rdi)", {0x0f, 0x94, 0x07}, "SETCCm", 1, false, true},
    // Moves of one element or half of a vector register: fewer bytes than
    // the register holds.
    {"movq %xmm0, (%rdi)", {0x66, 0x0f, 0xd6, 0x07}, "MOVPQI2QImr", 8, false, true},
    {"vmovq %xmm0, (%rdi)", {0xc5, 0xf9, 0xd6, 0x07}, "VMOVPQI2QImr", 8, false, true},
    {"movsd %xmm0, (%rdi)", {0xf2, 0x0f, 0x11, 0x07}, "MOVSDmr", 8, false, true},
    {"movss %xmm0, (%rdi)", {0xf3, 0x0f, 0x11, 0x07}, "MOVSSmr", 4, false, true},
    {"movd %xmm0, (%rdi)", {0x66, 0x0f, 0x7e, 0x07}, "MOVPDI2DImr", 4, false, true},
    {"movhps %xmm0, (%rdi)", {0x0f, 0x17, 0x07}, "MOVHPSmr", 8, false, true},
    {"pextrb $1, %xmm0, (%rdi)", {0x66, 0x0f, 0x3a, 0x14, 0x07, 0x01}, "PEXTRBmr", 1, false, true},
    {"movq (%rdi), %xmm0", {0xf3, 0x0f, 0x7e, 0x07}, "MOVQI2PQIrm", 8, true, false},
    // A shift by one of memory: the 1 is no width.
    {"shlq (%rdi)", {0x48, 0xd1, 0x27}, "SHL64m1", 8, true, true},
};

INSTANTIATE_TEST_SUITE_P(Instructions, MemoryWidthTest, testing::ValuesIn(kMemoryWidthCases),
                         [](const testing::TestParamInfo<MemoryWidthCase>& info) {
                           std::string name = info.param.opcode;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace vumo::metering
