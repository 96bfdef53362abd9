// Text of the tools' JSON reports. Host code is not metered, so this is
// plain std::string code, shared by every tool that prints a report.
#pragma once

#include <string>
#include <string_view>

namespace vumo_host {

// Appends `text` as a JSON string: quotes, escapes for the quote, the
// backslash and control bytes, and U+FFFD for bytes that are not UTF-8, so
// the report stays valid JSON whatever the bytes (symbol names, messages).
void append_json_string(std::string& out, std::string_view text);

}  // namespace vumo_host
