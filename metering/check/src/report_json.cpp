#include "report_json.h"

#include <cstdio>

namespace vumo::metering {
namespace {

// Symbol and file names are arbitrary bytes: escape what JSON requires and
// pass everything else through.
void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_list(std::string& out, const char* key, const std::vector<std::string>& items) {
  out += ", \"";
  out += key;
  out += "\": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_string(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string report_to_json(const CheckReport& report) {
  std::string out = "{\"plugin\": ";
  append_string(out, report.plugin);
  out += report.ok() ? ", \"ok\": true" : ", \"ok\": false";
  append_list(out, "exports", report.exports);
  append_list(out, "imports", report.imports);
  append_list(out, "needed", report.needed);
  out += ", \"functions_checked\": " + std::to_string(report.functions_checked);
  out += ", \"returns_checked\": " + std::to_string(report.returns_checked);
  append_list(out, "violations", report.violations);
  out += '}';
  return out;
}

}  // namespace vumo::metering
