// Which imports and needed libraries a metered plug-in may have.
#include "import_allowlist.h"

#include <gtest/gtest.h>

namespace {

using vumo::metering::import_never_returns;
using vumo::metering::is_allowed_import;
using vumo::metering::is_allowed_needed_library;
using vumo::metering::refused_import_reason;

struct ImportCase {
  const char* name;
  bool allowed;
};

const ImportCase kImports[] = {
    {"vumo_alloc", true},
    {"vumo_alloc_error", true},
    // The exhaustion path writes its line and ends the process by system
    // calls of its own: nothing of the C library runs after a budget.
    {"printf", false},
    {"exit", false},
    {"memcpy", true},
    {"memmove", true},
    {"memset", true},
    {"bcmp", false},  // defined in every plug-in
    {"memcmp", false},
    {"strlen", false},
    {"__cxa_throw", true},
    {"_Unwind_Resume", true},
    {"_ZSt9terminatev", true},
    {"_ZSt20__throw_length_errorPKc", true},
    {"_ZTISt9exception", true},      // typeinfo for std::exception
    {"_ZTVSt12length_error", true},  // vtable for std::length_error
    {"_ZNSt9exceptionD2Ev", true},   // std::exception::~exception()
    {"_ZTVN10__cxxabiv117__class_type_infoE", true},
    {"__tls_get_addr", false},  // the counters are initial-exec
    {"log", true},              // libm: fixed work per call
    {"sqrtf", true},
    {"atan2l", true},
    {"logx", false},
    {"memchr", false},  // std::string_view::find: metered
    {"__dynamic_cast", true},
    {"__cxa_bad_cast", true},
    {"__cxa_pure_virtual", true},
    {"__cxa_guard_acquire", true},  // function-local statics
    {"__cxa_guard_release", true},
    {"abort", true},
    {"__udivti3", true},  // __int128 division
    {"__modti3", true},
    {"__cxa_call_unexpected", false},  // no dynamic exception specifications
    {"dlopen", false},
    {"dlsym", false},
    {"mmap", false},
    {"mprotect", false},
    {"syscall", false},
    {"qsort", false},  // calls back into the plug-in
    {"strtod", false},
    {"__assert_fail", true},  // a failed assertion ends the process
    {"__cxa_finalize", true},
    {"malloc", false},
    {"free", false},
    {"calloc", false},
    {"_Znwm", false},    // operator new(size_t)
    {"_ZdlPvm", false},  // operator delete(void*, size_t)
    {"_ZdlPv", false},
    {"pthread_create", false},  // no thread of a plug-in's own: every thread is a host's
    {"clone", false},
    {"thrd_create", false},
    {"_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE",
     false},              // std::thread
    {"getauxval", true},  // the runtime's check of FSGSBASE
    {"fopen", false},
    {"fwrite", false},
    {"_ZSt4cout", false},
    {"__cxa_atexit", false},
    {"_ZSt18_Rb_tree_incrementPSt18_Rb_tree_node_base", false},
    {"_ZNKSt8__detail20_Prime_rehash_policy14_M_need_rehashEmmm", false},
    {"_ZNSt6localeC1Ev", false},
    {"_ZTISt8ios_base", false},             // not an exception class
    {"_ZNSt13runtime_errorC1EPKc", false},  // a constructor, not a destructor
    {"_ZNSt9exceptionD2Evx", false},
    {"vumo_alloc_extra", false},
    {"", false},
};

TEST(ImportAllowlist, AcceptsExactlyTheListedImports) {
  for (const ImportCase& entry : kImports)
    EXPECT_EQ(is_allowed_import(entry.name), entry.allowed) << entry.name;
}

// The byte-string primitives every plug-in defines for itself are refused
// with that reason; other refused imports with the general one.
TEST(ImportAllowlist, RefusedByteStringsSayThePluginHasItsOwnDefinition) {
  for (const char* name : {"memchr", "memcmp", "bcmp", "strlen"}) {
    const std::string reason = refused_import_reason(name);
    EXPECT_NE(reason.find(std::string("has its own metered ") + name), std::string::npos)
        << name << ": " << reason;
  }
  for (const char* name : {"malloc", "strchr", "memcpy"})
    EXPECT_EQ(refused_import_reason(name), "its work would run outside the meter") << name;
}

TEST(ImportAllowlist, NeededLibrariesAreTheCAndCxxRuntimes) {
  for (const char* library : {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"})
    EXPECT_TRUE(is_allowed_needed_library(library)) << library;
  for (const char* library : {"libz.so.1", "libpthread.so.0", "libc.so", "libstdc++.so.6.0.30",
                              "ld-linux-x86-64.so.2", "libdl.so.2"})
    EXPECT_FALSE(is_allowed_needed_library(library)) << library;
}

TEST(ImportAllowlist, KnowsWhichImportsNeverReturn) {
  for (const char* name : {"exit", "abort", "__cxa_throw", "_Unwind_Resume", "vumo_alloc_error",
                           "_ZSt17__throw_bad_allocv", "__stack_chk_fail", "__cxa_pure_virtual"})
    EXPECT_TRUE(import_never_returns(name)) << name;
  for (const char* name : {"printf", "write", "vumo_alloc", "__cxa_begin_catch", "memcpy"})
    EXPECT_FALSE(import_never_returns(name)) << name;
}

}  // namespace
