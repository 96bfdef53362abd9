// Writing an algorithm's help text.
#pragma once

#include <string_view>

namespace vumo {

// Writes all of `text` to standard output with write(2), retrying after
// interruptions and short writes. The plug-in keeps no stdio buffer, so
// nothing is left unwritten when this returns. When standard output cannot
// be written, raises a failure naming standard output and the error in the C
// library's words (for example "cannot write to standard output: Bad file
// descriptor"); the plug-in's help lets no failure out, so the process aborts.
void write_help_text(std::string_view text);

}  // namespace vumo
