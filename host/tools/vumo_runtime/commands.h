// The commands of vumo-runtime, one file each; main.cpp lists them.
#pragma once

#include "argument_reader.h"

namespace vumo_runtime {

int run_command(vumo_tools::ArgumentReader& arguments);
int plugin_help_command(vumo_tools::ArgumentReader& arguments);

}  // namespace vumo_runtime
