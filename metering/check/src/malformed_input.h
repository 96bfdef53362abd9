// How the checker's readers of ELF files (the plug-in's image, the runtime
// archive and the start files) refuse a file they cannot read: one wording
// for all of them.
#pragma once

#include <string>
#include <utility>

#include "elf_image.h"
#include "llvm/Support/Error.h"

namespace vumo::metering {

// Throws InputError "PATH: WHAT".
[[noreturn]] inline void fail_input(const std::string& path, const std::string& what) {
  throw InputError(path + ": " + what);
}

// The value LLVM's reader gave, or InputError "PATH: malformed ELF file
// (WHAT): the reader's reason" when it gave none.
template <class T>
T take_input(llvm::Expected<T> value, const std::string& path, const char* what) {
  if (!value)
    fail_input(path, std::string("malformed ELF file (") + what +
                         "): " + llvm::toString(value.takeError()));
  return std::move(*value);
}

}  // namespace vumo::metering
