// The main of every command-line tool: a table of commands, each with its
// usage text and the function that runs it. run_tool() is the one place that
// dispatches on the command, answers --help, turns a UsageError into its
// message and a hint on standard error with exit status 2, and ends the
// process the same way when memory runs out. Adding a command is one entry
// in a tool's table and one file with its function.
#pragma once

#include <span>
#include <string_view>

#include "argument_reader.h"

namespace vumo_tools {

// The exit status of a usage or input error.
inline constexpr int kUsageStatus = 2;

struct Command {
  std::string_view name;
  // Printed on standard output for `PROGRAM NAME --help` (or -h).
  const char* usage;
  // Reads the command's arguments and does the work; returns the exit
  // status, throws UsageError for anything the user can correct.
  int (*run)(ArgumentReader& arguments);
};

struct Tool {
  const char* program;  // as the user calls it, for messages: "vumo-knapsack"
  const char* usage;    // the overview, for `PROGRAM --help` and a missing command
  std::span<const Command> commands;
};

// Runs the command named by argv[1] with the arguments after it.
int run_tool(const Tool& tool, int argc, char** argv);

// Ends the process as an input error, the request being too large for this
// machine: "PROGRAM: out of memory: WHAT" on standard error, exit status 2.
[[noreturn]] void exit_out_of_memory(const char* what);

}  // namespace vumo_tools
