/*
 * Builds the report by appending to one string in a fixed key order, passing the report's own
 * strings through append_json_string.
 */
#include "report_json.h"

#include "vumo/json_string.h"

namespace vumo::metering {
namespace {

// Writes its own leading comma, so `out` must already hold a member; `key` goes in unescaped, and
// no items give [].
void append_list(std::string& out, const char* key, const std::vector<std::string>& items) {
  out += ", \"";
  out += key;
  out += "\": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    vumo::json::append_json_string(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string report_to_json(const CheckReport& report) {
  std::string out = "{\"plugin\": ";
  vumo::json::append_json_string(out, report.plugin);
  // Computed from the violations listed below, so the two agree.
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
