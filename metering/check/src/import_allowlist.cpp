#include "import_allowlist.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>

namespace vumo::metering {
namespace {

struct ImportGroup {
  const char* reason;
  std::initializer_list<std::string_view> names;
};

// Every import a metered plug-in may have, one group per reason. Names are
// matched exactly, mangled as they appear in .dynsym. An import's work runs
// outside the meter, charged only as the call that reaches it: each group
// says why that work is bounded, or why it cannot be avoided.
const ImportGroup kAllowedImports[] = {
    {"allocation entry points: the host's allocator, accounted at each call site",
     {
#define VUMO_BOUNDARY_ALLOCATION(name, result, parameters, id) #name,
#define VUMO_BOUNDARY_ALLOCATION_FAILURE(name, parameters, id) #name,
#include "vumo/boundary.def"
     }},
    {"failure reports and the help text go straight to a file descriptor: one system call",
     {"write", "__errno_location"}},
    {"the runtime's check, when a thread first enters the plug-in, that the machine lets user "
     "code read and set the GS base (where the thread's machine-stack window is kept): a read "
     "of the C library's copy of AT_HWCAP2",
     {"getauxval"}},
    // Bound: one call copies or fills at most the bytes its length names,
    // all of them in memory the plug-in holds and the memory counters
    // count; the call itself is charged as one call of three arguments
    // (the pass prices the compiler's own copies and fills the same way).
    // The byte-string searches and comparisons (memchr, memcmp, bcmp,
    // strlen) are not imports: every plug-in has metered definitions of
    // them (kRefusedByteStrings below).
    {"copies and fills the compiler emits for aggregates and loops",
     {"memcpy", "memmove", "memset"}},
    {"raising, unwinding and containing failures: the unwinder walks the frames metered code "
     "built, and its work is charged when the failure is contained (all but "
     "__cxa_get_exception_ptr reached only through the metering runtime's routines, which check "
     "the records they read)",
     {"__cxa_allocate_exception", "__cxa_free_exception", "__cxa_throw", "__cxa_begin_catch",
      "__cxa_end_catch", "__cxa_rethrow", "__cxa_get_exception_ptr", "__gxx_personality_v0",
      "_Unwind_Resume", "_ZSt9terminatev"}},
    {"the metering runtime's checks of the C++ runtime's records: the thread's chain of caught "
     "exceptions, and the terminate and unexpected handlers, compared with those of the "
     "plug-in's load before the C++ runtime may use them (only the runtime's routines may call "
     "them)",
     {"__cxa_get_globals", "_ZSt13get_terminatev", "_ZSt14get_unexpectedv"}},
    {"libstdc++ helpers that raise the standard exceptions of header-only code",
     {"_ZSt20__throw_length_errorPKc", "_ZSt17__throw_bad_allocv",
      "_ZSt28__throw_bad_array_new_lengthv", "_ZSt20__throw_out_of_rangePKc",
      "_ZSt24__throw_out_of_range_fmtPKcz", "_ZSt19__throw_logic_errorPKc",
      "_ZSt24__throw_invalid_argumentPKc", "_ZSt26__throw_bad_variant_accessPKc",
      "_ZSt27__throw_bad_optional_accessv"}},
    {"what() of the C++ runtime's exception classes, which the metering runtime calls for the "
     "message of an exception the standard library made: returns a pointer to it",
     {"_ZNKSt9exception4whatEv", "_ZNKSt13bad_exception4whatEv", "_ZNKSt9bad_alloc4whatEv",
      "_ZNKSt20bad_array_new_length4whatEv", "_ZNKSt8bad_cast4whatEv", "_ZNKSt10bad_typeid4whatEv",
      "_ZNKSt11logic_error4whatEv", "_ZNKSt13runtime_error4whatEv",
      "_ZNKSt17bad_function_call4whatEv"}},
    {"vtables of the type descriptors that the plug-in's own typeinfo points at",
     {"_ZTVN10__cxxabiv117__class_type_infoE", "_ZTVN10__cxxabiv120__si_class_type_infoE",
      "_ZTVN10__cxxabiv121__vmi_class_type_infoE"}},
    {"dynamic_cast: walks the base classes of the plug-in's own types, a depth fixed when the "
     "plug-in is built (__dynamic_cast reached only through the metering runtime's routine, "
     "which checks the object's vtable pointers and type descriptors)",
     {"__dynamic_cast", "__cxa_bad_cast", "__cxa_bad_typeid"}},
    {"the vtable slot of a pure virtual function: ends the process if it is ever called",
     {"__cxa_pure_virtual"}},
    {"function-local statics: a once-flag test and, the first time, a lock around the "
     "initialiser, which is metered code",
     {"__cxa_guard_acquire", "__cxa_guard_release", "__cxa_guard_abort"}},
    {"128-bit division and remainder: at most 128 steps of shift and subtract per call",
     {"__divti3", "__udivti3", "__modti3", "__umodti3"}},
    {"ends the process: abort, the stack protector's report, a failed assertion's report in "
     "builds that keep assertions",
     {"abort", "__stack_chk_fail", "__assert_fail"}},
    {"weak references of the start files' glue, which alone uses them",
     {"__cxa_finalize", "__gmon_start__", "_ITM_registerTMCloneTable",
      "_ITM_deregisterTMCloneTable"}},
};

// Mathematical functions of libm: each computes one value in a number of
// steps that does not depend on its arguments beyond a small fixed bound (an
// argument reduction, a polynomial), so the call's charge covers its work.
// The double, float and long double forms alike.
constexpr std::string_view kMathFunctions[] = {
    "sqrt",  "cbrt",  "hypot",     "exp",      "exp2",  "expm1",     "log",    "log2",
    "log10", "log1p", "pow",       "sin",      "cos",   "tan",       "asin",   "acos",
    "atan",  "atan2", "sinh",      "cosh",     "tanh",  "asinh",     "acosh",  "atanh",
    "erf",   "erfc",  "tgamma",    "lgamma",   "fmod",  "remainder", "floor",  "ceil",
    "trunc", "round", "lround",    "llround",  "rint",  "lrint",     "llrint", "nearbyint",
    "fma",   "fmin",  "fmax",      "fdim",     "frexp", "ldexp",     "scalbn", "modf",
    "logb",  "ilogb", "nextafter", "copysign", "sincos"};

bool is_math_function(std::string_view name) {
  auto listed = [](std::string_view base) {
    return std::find(std::begin(kMathFunctions), std::end(kMathFunctions), base) !=
           std::end(kMathFunctions);
  };
  if (listed(name)) return true;
  if (name.size() > 1 && (name.back() == 'f' || name.back() == 'l'))
    return listed(name.substr(0, name.size() - 1));
  return false;
}

// Standard exception classes (as mangled source names) whose typeinfo,
// vtable and destructors code that raises or catches them refers to: data,
// and destructors that free nothing of ours.
constexpr std::string_view kStdExceptionClasses[] = {
    "9exception",           "9bad_alloc",       "20bad_array_new_length", "8bad_cast",
    "10bad_typeid",         "13bad_exception",  "11logic_error",          "12domain_error",
    "16invalid_argument",   "12length_error",   "12out_of_range",         "13runtime_error",
    "11range_error",        "14overflow_error", "15underflow_error",      "18bad_variant_access",
    "19bad_optional_access"};

bool is_std_exception_class(std::string_view mangled) {
  return std::find(std::begin(kStdExceptionClasses), std::end(kStdExceptionClasses), mangled) !=
         std::end(kStdExceptionClasses);
}

// _ZTISt<class> (typeinfo), _ZTSSt<class> (its name), _ZTVSt<class> (vtable)
// and _ZNSt<class>D{0,1,2}Ev (destructors) of a standard exception class.
bool is_std_exception_member(std::string_view name) {
  for (const std::string_view prefix : {"_ZTISt", "_ZTSSt", "_ZTVSt"})
    if (name.starts_with(prefix) && is_std_exception_class(name.substr(prefix.size()))) return true;
  if (name.starts_with("_ZNSt") && name.size() > 5 + 4) {
    const std::string_view tail = name.substr(name.size() - 4);
    if (tail == "D0Ev" || tail == "D1Ev" || tail == "D2Ev")
      return is_std_exception_class(name.substr(5, name.size() - 5 - 4));
  }
  return false;
}

// The shared objects a plug-in may depend on: the C and C++ runtimes that
// the compiler driver links into every C++ shared object.
constexpr std::string_view kAllowedNeeded[] = {"libc.so.6", "libm.so.6", "libstdc++.so.6",
                                               "libgcc_s.so.1"};

// Imports that end the process or leave by unwinding, allowed or not.
constexpr std::string_view kNeverReturningImports[] = {
#define VUMO_BOUNDARY_ALLOCATION_FAILURE(name, parameters, id) #name,
#include "vumo/boundary.def"
    "exit",
    "_exit",
    "_Exit",
    "abort",
    "__assert_fail",
    "__stack_chk_fail",
    "__cxa_throw",
    "__cxa_rethrow",
    "_Unwind_Resume",
    "__cxa_call_unexpected",
    "_ZSt9terminatev",
    "__cxa_pure_virtual",
    "__cxa_bad_cast",
    "__cxa_bad_typeid",
    "_ZSt20__throw_length_errorPKc",
    "_ZSt17__throw_bad_allocv",
    "_ZSt28__throw_bad_array_new_lengthv",
    "_ZSt20__throw_out_of_rangePKc",
    "_ZSt24__throw_out_of_range_fmtPKcz",
    "_ZSt19__throw_logic_errorPKc",
    "_ZSt24__throw_invalid_argumentPKc",
    "_ZSt26__throw_bad_variant_accessPKc",
    "_ZSt27__throw_bad_optional_accessv"};

// Byte-string primitives whose work grows with their length: every plug-in
// built by vumo_add_metered_plugin() holds metered definitions of them
// (metering/cmake/plugin_byte_strings.cpp), to which its own calls bind.
constexpr std::string_view kRefusedByteStrings[] = {"memchr", "memcmp", "bcmp", "strlen"};

// The C++ runtime's entry points that only the metering runtime's routines
// call: the ones its routines stand in front of (metered code's calls are
// redirected to them), and the ones they check records with.
constexpr std::string_view kRuntimeOnlyImports[] = {
    "__cxa_allocate_exception", "__cxa_free_exception", "__cxa_throw",       "__cxa_begin_catch",
    "__cxa_end_catch",          "__cxa_rethrow",        "_Unwind_Resume",    "_ZSt9terminatev",
    "__dynamic_cast",           "__gxx_personality_v0", "__cxa_get_globals", "_ZSt13get_terminatev",
    "_ZSt14get_unexpectedv"};

}  // namespace

bool is_runtime_only_import(std::string_view name) {
  return std::find(std::begin(kRuntimeOnlyImports), std::end(kRuntimeOnlyImports), name) !=
         std::end(kRuntimeOnlyImports);
}

std::string refused_import_reason(std::string_view name) {
  if (std::find(std::begin(kRefusedByteStrings), std::end(kRefusedByteStrings), name) !=
      std::end(kRefusedByteStrings))
    return "its loop over the bytes would run outside the meter; a metered plug-in has its own "
           "metered " +
           std::string(name) + ", which vumo_add_metered_plugin() compiles in";
  return "its work would run outside the meter";
}

bool is_allowed_import(std::string_view name) {
  for (const ImportGroup& group : kAllowedImports)
    if (std::find(group.names.begin(), group.names.end(), name) != group.names.end()) return true;
  return is_std_exception_member(name) || is_math_function(name);
}

bool is_allowed_needed_library(std::string_view soname) {
  return std::find(std::begin(kAllowedNeeded), std::end(kAllowedNeeded), soname) !=
         std::end(kAllowedNeeded);
}

bool import_never_returns(std::string_view name) {
  return std::find(std::begin(kNeverReturningImports), std::end(kNeverReturningImports), name) !=
         std::end(kNeverReturningImports);
}

}  // namespace vumo::metering
