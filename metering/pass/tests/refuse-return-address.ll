; The return address and the places that lead to it (the frame chain, the
; canonical frame address) are refused: with them a write could aim at a
; return address, and the return would skip the checks and charges of the
; code it lands in. The stack pointer of a variable-size allocation is not
; such a place.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare ptr @llvm.returnaddress(i32)
declare ptr @llvm.addressofreturnaddress.p0()
declare ptr @llvm.frameaddress.p0(i32)
declare ptr @llvm.eh.dwarf.cfa(i32)
declare ptr @llvm.stacksave.p0()

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'caller_site': 'llvm.returnaddress' reaches the frame's return address: metered code may not read it or where it is kept
define ptr @caller_site() {
  %r = call ptr @llvm.returnaddress(i32 0)
  ret ptr %r
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'return_slot': 'llvm.addressofreturnaddress.p0' reaches the frame's return address
define ptr @return_slot() {
  %r = call ptr @llvm.addressofreturnaddress.p0()
  ret ptr %r
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'frame_chain': 'llvm.frameaddress.p0' reaches the frame's return address
define ptr @frame_chain() {
  %r = call ptr @llvm.frameaddress.p0(i32 1)
  ret ptr %r
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'frame_address': 'llvm.eh.dwarf.cfa' reaches the frame's return address
define ptr @frame_address() {
  %r = call ptr @llvm.eh.dwarf.cfa(i32 0)
  ret ptr %r
}

define ptr @stack_pointer() {
  %r = call ptr @llvm.stacksave.p0()
  ret ptr %r
}
