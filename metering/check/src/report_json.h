// The checker's one line of output: the report as a JSON object.
#pragma once

#include <string>

#include "plugin_checker.h"

namespace vumo::metering {

std::string report_to_json(const CheckReport& report);

}  // namespace vumo::metering
