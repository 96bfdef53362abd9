; Code registered to run when the process or a thread ends would run outside
; every call of the plug-in, on no budget, and not at all once a budget runs
; out: the destructor of a static object (__cxa_atexit), of a thread-local
; object (__cxa_thread_atexit, the object's address taken through
; llvm.threadlocal.address) and a function handed to atexit are refused,
; each naming what it registers, once however often it is registered.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@__dso_handle = external hidden global i8
@_ZN1n5tallyE = global i64 0
@_ZN1n6localsE = thread_local global i64 0

declare i32 @__cxa_atexit(ptr, ptr, ptr)
declare i32 @__cxa_thread_atexit(ptr, ptr, ptr)
declare i32 @atexit(ptr)
declare ptr @llvm.threadlocal.address.p0(ptr)

define void @_ZN1n5TallyD2Ev(ptr %this) {
  store i64 0, ptr %this
  ret void
}

define void @_ZN1n7cleanupEv() {
  ret void
}

; CHECK: error: vumo-metering: {{.*}}: in function 'register_static': registers the destructor of the static object 'n::tally' ('n::Tally::~Tally()') to run when the process exits ('__cxa_atexit'): it would run outside every call of the plug-in, on no budget, and not at all once a budget runs out; give the object a trivial destructor, or mark it {{\[\[}}clang::no_destroy{{\]\]}} (it is then never destroyed)
define void @register_static() {
  %1 = call i32 @__cxa_atexit(ptr @_ZN1n5TallyD2Ev, ptr @_ZN1n5tallyE, ptr @__dso_handle)
  ret void
}

define void @register_static_again() {
  %1 = call i32 @__cxa_atexit(ptr @_ZN1n5TallyD2Ev, ptr @_ZN1n5tallyE, ptr @__dso_handle)
  ret void
}

; CHECK: error: vumo-metering: {{.*}}: in function 'register_thread_local': registers the destructor of the thread-local object 'n::locals' ('n::Tally::~Tally()') to run when the thread ends ('__cxa_thread_atexit')
define void @register_thread_local() {
  %object = call ptr @llvm.threadlocal.address.p0(ptr @_ZN1n6localsE)
  %1 = call i32 @__cxa_thread_atexit(ptr @_ZN1n5TallyD2Ev, ptr %object, ptr @__dso_handle)
  ret void
}

; CHECK: error: vumo-metering: {{.*}}: in function 'register_function': registers 'n::cleanup()' to run when the process exits ('atexit'): it would run outside every call of the plug-in, on no budget, and not at all once a budget runs out
define void @register_function() {
  %1 = call i32 @atexit(ptr @_ZN1n7cleanupEv)
  ret void
}
; CHECK: 3 errors generated.
