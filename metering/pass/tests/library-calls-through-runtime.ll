; Metered code reaches the C++ runtime's entry points for exceptions and
; dynamic_cast through the metering runtime's routines: each direct call and
; invoke of the real one is redirected, each resume becomes a call of the
; runtime's _Unwind_Resume routine (after the counts are written out), and
; the runtime's personality becomes every function's.
; RUN: %metering -S %s | FileCheck %s --implicit-check-not=@__cxa_ --implicit-check-not=@_Unwind_Resume --implicit-check-not=@__dynamic_cast --implicit-check-not=@_ZSt9terminatev

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@_ZTI5Fault = linkonce_odr constant { ptr, ptr } zeroinitializer
@_ZTI4Base = linkonce_odr constant { ptr, ptr } zeroinitializer
@_ZTI7Derived = linkonce_odr constant { ptr, ptr } zeroinitializer
@cleanups = global i64 0

declare ptr @__cxa_allocate_exception(i64)
declare void @__cxa_free_exception(ptr)
declare void @__cxa_throw(ptr, ptr, ptr)
declare ptr @__cxa_begin_catch(ptr)
declare void @__cxa_end_catch()
declare void @__cxa_rethrow()
declare void @_ZSt9terminatev()
declare ptr @__dynamic_cast(ptr, ptr, ptr, i64)
declare i32 @__gxx_personality_v0(...)
declare void @may_raise()

; CHECK-LABEL: define void @raise(
; CHECK: call ptr @__vumo_cxa_allocate_exception(i64 8)
; CHECK: call void @__vumo_cxa_throw(ptr %object, ptr @_ZTI5Fault, ptr null)
define void @raise() {
  %object = call ptr @__cxa_allocate_exception(i64 8)
  call void @__cxa_throw(ptr %object, ptr @_ZTI5Fault, ptr null)
  unreachable
}

; CHECK-LABEL: define void @contain(){{.*}} personality ptr @__vumo_personality
; CHECK: call ptr @__vumo_cxa_begin_catch(ptr %exception)
; CHECK: invoke void @__vumo_cxa_rethrow()
; CHECK: call void @__vumo_cxa_end_catch()
; CHECK: call void @__vumo_terminate()
define void @contain() personality ptr @__gxx_personality_v0 {
entry:
  invoke void @may_raise() to label %done unwind label %caught
caught:
  %pad = landingpad { ptr, i32 } catch ptr null
  %exception = extractvalue { ptr, i32 } %pad, 0
  %object = call ptr @__cxa_begin_catch(ptr %exception)
  invoke void @__cxa_rethrow() to label %dead unwind label %ended
ended:
  %again = landingpad { ptr, i32 } catch ptr null
  call void @__cxa_end_catch()
  call void @_ZSt9terminatev()
  unreachable
dead:
  unreachable
done:
  ret void
}

; The resume's counts are written out before the call that replaces it.
; CHECK-LABEL: define void @cleanup(){{.*}} personality ptr @__vumo_personality
; CHECK: %lp = landingpad
; CHECK: [[FUEL:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK: store i64 %more, ptr @cleanups
; CHECK: store i64 {{%.*}}, ptr [[FUEL]]
; CHECK: %exception = extractvalue { ptr, i32 } %lp, 0
; CHECK-NEXT: call void @__vumo_unwind_resume(ptr %exception)
; CHECK-NEXT: unreachable
define void @cleanup() personality ptr @__gxx_personality_v0 {
entry:
  invoke void @may_raise() to label %done unwind label %pad
pad:
  %lp = landingpad { ptr, i32 } cleanup
  %seen = load i64, ptr @cleanups
  %more = add i64 %seen, 1
  store i64 %more, ptr @cleanups
  resume { ptr, i32 } %lp
done:
  ret void
}

; CHECK-LABEL: define ptr @cast(
; CHECK: call ptr @__vumo_dynamic_cast(ptr %object, ptr @_ZTI4Base, ptr @_ZTI7Derived, i64 0)
define ptr @cast(ptr %object) {
  %cast = call ptr @__dynamic_cast(ptr %object, ptr @_ZTI4Base, ptr @_ZTI7Derived, i64 0)
  ret ptr %cast
}

; CHECK-LABEL: define void @release(
; CHECK: call void @__vumo_cxa_free_exception(ptr %object)
define void @release(ptr %object) {
  call void @__cxa_free_exception(ptr %object)
  ret void
}

; CHECK-DAG: declare hidden ptr @__vumo_cxa_allocate_exception(i64)
; CHECK-DAG: declare hidden void @__vumo_cxa_throw(ptr, ptr, ptr)
; CHECK-DAG: declare hidden i32 @__vumo_personality(...)
; CHECK-DAG: declare hidden void @__vumo_unwind_resume(ptr)
