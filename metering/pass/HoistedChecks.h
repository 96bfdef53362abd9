//===- HoistedChecks.h - the bytes a loop's write covers, before the loop --===//
//
// A write whose address moves by the same amount in every iteration of a
// counted loop writes, over the whole loop, inside one range of bytes that
// can be computed before the loop starts: from the address in the first
// iteration, its step and the number of iterations. The store guard tests
// that range against its windows once, in the loop's preheader, and leaves
// the write in the loop unchecked.
//
// Soundness does not rest on what the optimiser assumed. The loop's count
// comes from scalar evolution, which may take the program's no-wrap flags and
// forward-progress guarantee at their word; before the range is trusted, code
// in the preheader confirms that the count is the loop's own in plain modular
// arithmetic: the latch's compare keeps the loop going in the first and the
// second-to-last iteration and ends it in the last one, and the compared
// value moves without wrapping in between (or, for an equality, cannot come
// round to a value it had). The address is followed only through operations
// that are affine modulo 2^64 in the iteration number (additions, subtractions,
// multiplications by values fixed in the loop, shifts by constants, address
// arithmetic). An extension of a narrow value that changes in the loop (a
// 32-bit counter widened to the index) is affine only while that value does
// not wrap, which a program may well make it do by design: the preheader
// then also computes whether the narrow sequence stays inside its type's
// range over the whole loop (`exact`). Only when it does is the range tested
// and the write left unchecked; when it does not, the range is not used and
// the write keeps its own check in the loop, run only then (a loop-invariant
// branch). When the count's confirmation fails, the range is not trusted and
// the store guard stops the process: scalar evolution gives a count that is not
// the loop's own only when the program relies on behaviour the language
// leaves undefined (a signed overflow, a loop that never ends without
// effects), and a range that wraps is one whose writes would fault before
// completing it.
//
// Only loops that cannot be left early qualify: one exit, at the latch, and
// no instruction in the loop (inner loops included) that may fail to pass
// control on (no calls other than intrinsics). The write must run in every
// iteration (its block dominates the latch). Then every iteration the range
// covers runs its write, so the range is exactly what the loop writes (a
// fault in between ends the process anyway).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace llvm {
class DominatorTree;
class Function;
class Instruction;
class LoopInfo;
class Value;
}  // namespace llvm

namespace vumo::metering {

// The bytes a write covers over every iteration of its loop, computed before
// the loop, at `place` (the preheader's terminator).
struct HoistedRange {
  llvm::Instruction* place;
  llvm::Value* confirmed;  // i1: the loop's count and the range hold
  llvm::Value* start;      // i64: the lowest byte
  llvm::Value* length;     // i64: at least 1, and start + length does not wrap
  // i1, or null when the address goes through no extension of a narrow
  // value that moves: the range is the write's only when it holds; when it
  // does not, the write is checked in the loop instead.
  llvm::Value* exact = nullptr;
};

class LoopWriteRanges {
 public:
  // `tag` marks each instruction the ranges add as the guard's own.
  LoopWriteRanges(llvm::Function& function, llvm::DominatorTree& dominators, llvm::LoopInfo& loops,
                  std::function<void(llvm::Instruction*)> tag);
  ~LoopWriteRanges();

  // The range of the `size` bytes from `address` + `offset` that `write` (a
  // store) writes over its innermost loop, when that loop qualifies; the
  // computation is inserted before the preheader's terminator. Nothing is
  // inserted when it returns nothing. Blocks must not have been split since
  // construction.
  std::optional<HoistedRange> rangeOf(llvm::Instruction* write, llvm::Value* address,
                                      int64_t offset, uint64_t size);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vumo::metering
