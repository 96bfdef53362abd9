// vumo-check-plugin's checks: reads a built plug-in and lists every way in
// which code could run in it without being metered: exports beyond the
// boundary, imports that would do work outside the meter, functions that
// can return without committing or leave by a jump, code run at load time,
// and code no function symbol accounts for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vumo::metering {

struct CheckReport {
  std::string plugin;
  std::vector<std::string> exports;  // defined dynamic symbols
  std::vector<std::string> imports;  // undefined dynamic symbols
  std::vector<std::string> needed;   // DT_NEEDED libraries
  uint64_t functions_checked = 0;    // metered functions whose code was analysed
  uint64_t returns_checked = 0;      // ret instructions in them
  std::vector<std::string> violations;

  bool ok() const { return violations.empty(); }
};

// Where the code that a plug-in may run unmetered comes from: the checker
// recognises these routines by comparing the plug-in's code with theirs.
struct CheckOptions {
  // The metering runtime archive (or object) the plug-in was linked with.
  std::string runtime;
  // The C runtime's start files the linker adds (crti.o, crtbeginS.o,
  // crtendS.o, crtn.o), in link order.
  std::vector<std::string> start_files;
  // Hold every write of metered code to the store guard's proof, not only
  // those whose address is fixed by their shape (see write_guards.h).
  bool every_write = false;
};

// The runtime archive and start files of this build, as found when the
// checker was configured.
CheckOptions default_check_options();

// A list of paths separated by ':', as --start-files takes it.
std::vector<std::string> split_paths(const std::string& paths);

// Checks the shared object at `path`. Throws InputError when the file cannot
// be read or is not an ELF x86-64 shared object, or when the runtime archive
// or a start file cannot be read.
CheckReport check_plugin(const std::string& path, const CheckOptions& options);

}  // namespace vumo::metering
