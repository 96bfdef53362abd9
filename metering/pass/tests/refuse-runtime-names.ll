; Metered code never names the runtime's globals, thread-locals or routines:
; a read, a write, a call, an address taken in code or in an initialiser, a
; definition, or a name given through an assembly label (the IR's escape)
; are each refused, naming the function (or the global) and the name. Calls
; of the budget query __query_fuel_remaining are accepted.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@__fuel_remaining = external global i64
@__runtime_signature = external global i64
@__curr_memory_usage = external global i64
@__total_memory_usage = external global i64
@__max_memory_usage = external global i64
@__thread_local_fuel_used = external hidden thread_local global i64
@"\01__thread_local_runtime_signature" = external hidden thread_local global i64

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'forge_budget': refers to '__fuel_remaining', which belongs to the metering runtime: metered code may not read, write or take the address of it
define void @forge_budget() {
  store i64 1000000000, ptr @__fuel_remaining
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'read_signature': refers to '__runtime_signature'
define i64 @read_signature() {
  %s = load i64, ptr @__runtime_signature
  ret i64 %s
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'shrink_memory': refers to '__curr_memory_usage'
define void @shrink_memory() {
  %old = atomicrmw sub ptr @__curr_memory_usage, i64 4096 monotonic
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'hand_out': refers to '__total_memory_usage'
define ptr @hand_out() {
  ret ptr @__total_memory_usage
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'through_offset': refers to '__max_memory_usage'
define void @through_offset() {
  store i64 0, ptr getelementptr (i8, ptr @__max_memory_usage, i64 0)
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'clear_pending': refers to '__thread_local_fuel_used'
define void @clear_pending() {
  %address = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
  store i64 0, ptr %address
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'labelled': refers to '__thread_local_runtime_signature'
define void @labelled() {
  %address = call ptr @llvm.threadlocal.address.p0(ptr @"\01__thread_local_runtime_signature")
  store i64 0, ptr %address
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'commit_early': refers to '__commit_tls'
define void @commit_early() {
  call void @__commit_tls()
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: defines '__check_fuel', a name of the metering runtime
; CHECK-DAG: error: vumo-metering: {{.*}}: the definition of 'saved' refers to '__check_fuel'
define void @__check_fuel(i64 %charge) {
  ret void
}
@saved = global ptr @__check_fuel

; The runtime's read-only budget query is the one name metered code may use.
define i64 @ask_budget() {
  %left = call i64 @__query_fuel_remaining()
  ret i64 %left
}

declare void @__commit_tls()
declare i64 @__query_fuel_remaining()
declare ptr @llvm.threadlocal.address.p0(ptr)

; Exactly the refusals above, no other:
; CHECK: 10 errors generated.
