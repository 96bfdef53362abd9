// clang runs the pass at the end of the optimisation pipeline at every -O
// level: each function commits before its return, and charged blocks reach
// the thread-local counters.
// RUN: %clang -target x86_64-pc-linux-gnu -O0 -fpass-plugin=%vumo_pass -S -emit-llvm %s -o - | FileCheck %s
// RUN: %clang -target x86_64-pc-linux-gnu -O1 -fpass-plugin=%vumo_pass -S -emit-llvm %s -o - | FileCheck %s
// RUN: %clang -target x86_64-pc-linux-gnu -O2 -fpass-plugin=%vumo_pass -S -emit-llvm %s -o - | FileCheck %s
// RUN: %clang -target x86_64-pc-linux-gnu -O3 -fpass-plugin=%vumo_pass -S -emit-llvm %s -o - | FileCheck %s
// RUN: %clang -target x86_64-pc-linux-gnu -Os -fpass-plugin=%vumo_pass -S -emit-llvm %s -o - | FileCheck %s
// RUN: %clang -target x86_64-pc-linux-gnu -Oz -fpass-plugin=%vumo_pass -S -emit-llvm %s -o - | FileCheck %s

int helper(int x);

// CHECK-LABEL: define {{.*}}i32 @twice(
// CHECK: @__thread_local_fuel_used
// CHECK: call preserve_allcc void @__commit_tls()
// CHECK-NEXT: ret i32
int twice(int x) { return helper(x) * 2; }
