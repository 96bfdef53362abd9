; A naked function has no frame for the probes and a body of assembly:
; refused once, as a naked function.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK: error: vumo-metering: {{.*}}: in function 'bare': a naked function cannot be metered
define void @bare() naked {
  call void asm sideeffect "ret", ""()
  unreachable
}
; CHECK: 1 error generated.
