/*
 * Picks the command named by the first argument, runs it and settles the exit status of the
 * process. Usage errors are caught at two levels: those thrown by a command get the program and
 * command in front, while those raised before a command runs reach the outer handler and name the
 * program alone. Memory failures end the process directly, whether they arrive through the
 * allocator's handler or as std::bad_alloc.
 */
#include "tool_main.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vumo_host/allocator.h"

namespace vumo_tools {
namespace {

// The program named in out-of-memory reports; set once by run_tool().
const char* g_program = "vumo";

// The second argument belongs to the handler's signature and is not reported.
[[noreturn]] void allocation_refused(uint64_t size, uint64_t) {
  const std::string what = "a block of " + std::to_string(size) + " bytes could not be had";
  exit_out_of_memory(what.c_str());
}

// "a, b or c", for the message of a missing or unknown command.
std::string command_names(const Tool& tool) {
  std::string names;
  for (std::size_t i = 0; i < tool.commands.size(); ++i) {
    // The last name is joined with " or " and the earlier ones with a comma: three names give "a,
    // b or c", two give "a or b".
    if (i != 0) names += i + 1 == tool.commands.size() ? " or " : ", ";
    names += tool.commands[i].name;
  }
  return names;
}

// --help anywhere among the command's options (not after "--").
bool asks_for_help(const std::vector<std::string>& args) {
  // The scan does not know which options take a value, so "--items -h" shows the help too.
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (is_help(arg)) return true;
  }
  return false;
}

int run_command(const Tool& tool, const std::vector<std::string>& args) {
  if (args.empty()) {
    throw UsageError("missing command (" + command_names(tool) + ")");
  }
  if (is_help(args[0])) {
    if (args.size() > 1) throw UsageError("unexpected argument '" + args[1] + "'");
    std::fputs(tool.usage, stdout);
    return 0;
  }
  for (const Command& command : tool.commands) {
    if (command.name != args[0]) continue;
    // The command's own name is left out, so its reader starts at the first argument after it.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (asks_for_help(rest)) {
      std::fputs(command.usage, stdout);
      return 0;
    }
    ArgumentReader reader(std::move(rest));
    try {
      return command.run(reader);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "%s %s: %s\nTry '%s %s --help'.\n", tool.program, args[0].c_str(),
                   error.what(), tool.program, args[0].c_str());
      return kUsageStatus;
    }
  }
  throw UsageError("unknown command '" + args[0] + "' (" + command_names(tool) + ")");
}

}  // namespace

[[noreturn]] void exit_out_of_memory(const char* what) {
  std::fprintf(stderr, "%s: out of memory: %s\n", g_program, what);
  // Leaves without running destructors or exit handlers, which might ask for memory again.
  std::_Exit(kUsageStatus);
}

int run_tool(const Tool& tool, int argc, char** argv) {
  // The name and the handler are set before the argument vector below is built, since that already
  // allocates and a refusal there must name the right program.
  g_program = tool.program;
  vumo_host::set_allocation_failure_handler(&allocation_refused);
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = kUsageStatus;
  try {
    status = run_command(tool, args);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\n", tool.program, error.what());
    // Without a command the overview is the hint.
    if (args.empty()) {
      std::fputs(tool.usage, stderr);
    } else {
      std::fprintf(stderr, "Try '%s --help'.\n", tool.program);
    }
    return kUsageStatus;
  } catch (const std::bad_alloc&) {
    exit_out_of_memory("the command needs more memory than it can have");
  }
  // Output that cannot be written is a failure, not a silent success.
  if (std::fflush(stdout) != 0 && status == 0) {
    // Reached only when the command succeeded, so a failure status it chose itself is never
    // replaced.
    std::fprintf(stderr, "%s: cannot write standard output\n", tool.program);
    return 1;
  }
  return status;
}

}  // namespace vumo_tools
