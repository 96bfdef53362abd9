// With debug information, each refusal names the source file, line and
// column of the construct and the function it is in, as the author wrote it.
// RUN: not %clang -target x86_64-pc-linux-gnu -O2 -g -fpass-plugin=%vumo_pass -c %s -o /dev/null 2>&1 | FileCheck %s
#include <stdint.h>

extern "C" int64_t __fuel_remaining;

namespace solver {
struct Budget {
  // CHECK-DAG: error: vumo-metering: {{.*}}refusal-source-location.cpp:[[@LINE+1]]:71: in function 'solver::Budget::refill(long)': refers to '__fuel_remaining'
  __attribute__((noinline)) void refill(int64_t n) { __fuel_remaining = n; }
};
uint64_t clock() {
  uint64_t t;
  // CHECK-DAG: error: vumo-metering: {{.*}}refusal-source-location.cpp:[[@LINE+1]]:3: in function 'solver::clock()': inline assembly cannot be metered
  asm volatile("rdtsc" : "=a"(t));
  return t;
}
}  // namespace solver

void use(solver::Budget& budget) { budget.refill(1); }
