; Integers wider than 128 bits: code generation expands their division and
; multiplication into loops after the pass has priced the block. Refused once
; per function, at its first use; i128 is metered (and priced in two parts).
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'divide': uses the integer type i256, wider than 128 bits
define i256 @divide(i256 %a, i256 %b) {
  %q = udiv i256 %a, %b
  %r = mul i256 %q, %a
  ret i256 %r
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'odd_width': uses the integer type i129, wider than 128 bits
define i64 @odd_width(i64 %a) {
  %w = zext i64 %a to i129
  %m = mul i129 %w, %w
  %t = trunc i129 %m to i64
  ret i64 %t
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'lanes': uses the integer type i192, wider than 128 bits
define <2 x i192> @lanes(<2 x i192> %a) {
  %s = shl <2 x i192> %a, <i192 3, i192 3>
  ret <2 x i192> %s
}

define i128 @fine(i128 %a, i128 %b) {
  %q = sdiv i128 %a, %b
  ret i128 %q
}

; Exactly the refusals above, no other:
; CHECK: 3 errors generated.
