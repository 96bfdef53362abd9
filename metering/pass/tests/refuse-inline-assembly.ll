; Assembly written by the author is machine code the pass never sees: each
; statement is refused, naming its function. The one assembly statement
; metered code may hold is the pass's own opaque copy: empty, without side
; effects, its output tied to its input, and nothing else (clobbers make it
; another statement).
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'timestamp': inline assembly cannot be metered
define i64 @timestamp() {
  %t = call i64 asm sideeffect "rdtsc", "={ax}"()
  ret i64 %t
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'quiet': inline assembly cannot be metered
define i64 @quiet(i64 %x) {
  %y = call i64 asm "", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 %x)
  ret i64 %y
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'volatile_copy': inline assembly cannot be metered
define i64 @volatile_copy(i64 %x) {
  %y = call i64 asm sideeffect "", "=r,0"(i64 %x)
  ret i64 %y
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'jumps': inline assembly cannot be metered
define void @jumps() {
  callbr void asm "jmp ${0:l}", "!i"() to label %fall [label %away]
fall:
  ret void
away:
  ret void
}

; The pass's own copy, on an integer and on a pointer.
define i64 @opaque_copy(i64 %x, ptr %p) {
  %y = call i64 asm "", "=r,0"(i64 %x)
  %q = call ptr asm "", "=r,0"(ptr %p)
  %z = ptrtoint ptr %q to i64
  %s = add i64 %y, %z
  ret i64 %s
}

; Exactly the refusals above, no other:
; CHECK: 4 errors generated.
