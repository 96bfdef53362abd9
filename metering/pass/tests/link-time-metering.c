// A module compiled for a link-time pipeline (-flto) is not instrumented at
// the end of its compile, only checked: it is metered where the link-time
// pipeline names the pass, after the inliner has seen the whole plug-in.
// RUN: %clang -target x86_64-pc-linux-gnu -O2 -flto -fpass-plugin=%vumo_pass -S -emit-llvm %s -o - | FileCheck %s --check-prefix=COMPILE
// RUN: %clang -target x86_64-pc-linux-gnu -O2 -flto -c %s -o %t.bc
// RUN: opt -load-pass-plugin=%vumo_pass '-passes=lto<O2>,vumo-metering' -S %t.bc | FileCheck %s --check-prefix=LINK
// RUN: opt -load-pass-plugin=%vumo_pass '-passes=lto<O2>,vumo-metering<per-block>' -S %t.bc | FileCheck %s --check-prefix=LINK

// COMPILE-NOT: __commit_tls
// COMPILE-NOT: __thread_local_fuel_used
// LINK-LABEL: define {{.*}}@work(
// LINK: __thread_local_fuel_used
// LINK: call preserve_allcc void @__commit_tls()
// LINK-NEXT: ret
// LINK: !"vumo.metered"
void h(int);
int work(int x) {
  h(x);
  return x * 3 + 1;
}
