// Refusals at both ends of a link-time build: compiling reports them against
// the source file; linking bitcode that was compiled without the pass fails
// the link with lld's error, naming the function and its source line (the
// rows of a plug-in build carry debug information).
// RUN: not %clang -target x86_64-pc-linux-gnu -O2 -g -flto -fpass-plugin=%vumo_pass -c %s -o /dev/null 2>&1 | FileCheck %s --check-prefix=COMPILE
// RUN: %clang -target x86_64-pc-linux-gnu -O2 -g -flto -fPIC -c %s -o %t.o
// RUN: not ld.lld -shared --load-pass-plugin=%vumo_pass '--lto-newpm-passes=lto<O2>,vumo-metering' %t.o -o %t.so 2>&1 | FileCheck %s --check-prefix=LINK

// COMPILE: error: vumo-metering: {{.*}}link-time-refusal.cpp:[[@LINE+4]]:{{[0-9]+}}: in function 'spin()': inline assembly cannot be metered
// LINK: ld.lld: error: vumo-metering: {{.*}}link-time-refusal.cpp:[[@LINE+3]]:{{[0-9]+}}: in function 'spin()': inline assembly cannot be metered
// LINK-NOT: error:
__attribute__((noinline)) void spin() {
  asm volatile("pause");
}
extern "C" __attribute__((visibility("default"))) void entry_point() { spin(); }
