; The C++ runtime's entry points that the metering runtime stands in front of
; may only be called directly (the pass redirects those calls), with a
; thrown type and destructor, and dynamic_cast's type descriptors, that are
; the compiler's constants: the C++ runtime calls through them. Its
; personality may only be a function's personality.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@_ZTI5Fault = linkonce_odr constant { ptr, ptr } zeroinitializer
@writable_type = global { ptr, ptr } zeroinitializer
@throw_slot = global ptr @__cxa_throw

declare void @__cxa_throw(ptr, ptr, ptr)
declare void @__cxa_end_catch()
declare ptr @__dynamic_cast(ptr, ptr, ptr, i64)
declare i32 @__gxx_personality_v0(...)

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'computed_type': the thrown exception's type and destructor handed to '__cxa_throw' must be the compiler's constants (a type descriptor, a function, or none): argument 2 is computed
define void @computed_type(ptr %object, ptr %type) {
  call void @__cxa_throw(ptr %object, ptr %type, ptr null)
  unreachable
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'throws_writable_type': the thrown exception's type and destructor handed to '__cxa_throw' must be the compiler's constants {{.*}}: argument 2 is computed
define void @throws_writable_type(ptr %object) {
  call void @__cxa_throw(ptr %object, ptr @writable_type, ptr null)
  unreachable
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'computed_destructor': {{.*}}: argument 3 is computed
define void @computed_destructor(ptr %object, ptr %destructor) {
  call void @__cxa_throw(ptr %object, ptr @_ZTI5Fault, ptr %destructor)
  unreachable
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'computed_cast': dynamic_cast's type descriptors handed to '__dynamic_cast' must be the compiler's constants {{.*}}: argument 3 is computed
define ptr @computed_cast(ptr %object, ptr %target) {
  %cast = call ptr @__dynamic_cast(ptr %object, ptr @_ZTI5Fault, ptr %target, i64 0)
  ret ptr %cast
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'end_catch_address': refers to '__cxa_end_catch' other than by a direct call
define ptr @end_catch_address() {
  ret ptr @__cxa_end_catch
}

; CHECK-DAG: error: vumo-metering: {{.*}}: the definition of 'throw_slot' refers to '__cxa_throw' other than by a direct call
; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'personality_call': refers to the C++ runtime's personality '__gxx_personality_v0' other than as a function's personality
define i32 @personality_call() {
  %r = call i32 (...) @__gxx_personality_v0()
  ret i32 %r
}
