; Metered code may call the runtime's budget query but not define it: a
; definition of its own would answer whatever it likes.
; RUN: not %metering -S %s -o /dev/null 2>&1 | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK: error: vumo-metering: {{.*}}: defines '__query_fuel_remaining', a name of the metering runtime's budget query
define i64 @__query_fuel_remaining() {
  ret i64 1000000
}
