// Reading a file named on the command line, whole, as bytes: the one reader
// of the tools' input files, with one wording for a file that cannot be
// opened or read and for one too large to hold.
#pragma once

#include <string>

namespace vumo_tools {

// The bytes of `path`; a file that cannot be read is a UsageError naming
// `option`, the path and the reason.
std::string read_input_file(const std::string& option, const std::string& path);

// The same for a file that no option names: the message starts with `label`
// ("sweep file") instead of the option.
std::string read_named_file(const std::string& label, const std::string& path);

}  // namespace vumo_tools
