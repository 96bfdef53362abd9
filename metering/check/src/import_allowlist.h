// What a metered plug-in may take from other shared objects. Work done in
// another object escapes the meter, so the imports are a short list of
// entry points whose work is either charged at the call site, ends the
// process, or belongs to raising and containing failures.
#pragma once

#include <string>
#include <string_view>

namespace vumo::metering {

// True when an undefined dynamic symbol of this (mangled) name may be imported.
bool is_allowed_import(std::string_view name);

// Why an import that is not allowed is refused, for the checker's report.
std::string refused_import_reason(std::string_view name);

// True when a plug-in may name this library in DT_NEEDED.
bool is_allowed_needed_library(std::string_view soname);

// True for imported functions that never return to their caller (process
// exit, raising or resuming a failure): code after a call of one is not
// reached through that call.
bool import_never_returns(std::string_view name);

// True for the C++ runtime's entry points that only the metering runtime's
// routines may call: those the routines stand in front of, and those they
// check the C++ runtime's records with.
bool is_runtime_only_import(std::string_view name);

}  // namespace vumo::metering
