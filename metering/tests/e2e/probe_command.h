// The record a metering test hands to the probe plug-in in place of a
// challenge: which workload its entry_point runs, and with what.
#pragma once

#include <cstdint>

namespace vumo_metering_probe {

enum class Workload : uint64_t {
  Nothing,               // entry_point's own blocks only
  CallFreeLoop,          // a leaf function looping `count` times without calls
  CallingLoop,           // a loop calling a small metered function `count` times
  RaiseThreeDeep,        // a failure raised three calls deep, contained by entry_point
  SpinThenSay,           // a call-free loop of `count` iterations, then "spin done" on
                         // stderr, in one function
  AllocateTwiceRelease,  // allocate size_a, then size_b, then release both
  AllocateRelease,       // allocate size_a, then release it
  Reallocate,            // allocate size_a, resize it to size_b, release it
  AllocateKeep,          // allocate size_a and keep it (it may be refused)
  ReleaseForeign,        // release `block`, of size_a bytes, obtained outside the plug-in
  Mixed,                 // recursion, a multi-way branch, virtual calls, an exception caught inside
  QueryAroundLoop,       // asks for the remaining budget, loops `count` times without calls,
                         // asks again, all in one function; the answers go to answers[0], [1]
  WrappingCounterLoop,   // a call-free loop of `count` iterations whose only affine counter
                         // comes back to its start every fourth iteration
};

struct Command {
  Workload workload = Workload::Nothing;
  uint64_t count = 0;
  uint64_t size_a = 0;
  uint64_t size_b = 0;
  void* block = nullptr;
  int64_t* answers = nullptr;
};

}  // namespace vumo_metering_probe
