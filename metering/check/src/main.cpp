// vumo-check-plugin [--runtime ARCHIVE] [--start-files FILES] PATH: proves
// that a built plug-in is fully metered, or lists every violation. Prints one
// JSON object; exit status 0 when the plug-in passes, 1 when it has
// violations, 2 for a usage or input error.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "elf_image.h"
#include "plugin_checker.h"
#include "report_json.h"

namespace {

// One text serves two callers: --help prints it to stdout with status 0, and usage_error() prints
// it to stderr after its message. Option names and exit statuses are spelled out here by hand, so
// a change to main()'s parsing needs the same change here.
constexpr const char* kUsage =
    "usage: vumo-check-plugin [--runtime ARCHIVE] [--start-files FILE:FILE...] [--every-write]\n"
    "                         PATH\n"
    "\n"
    "Reads the metered plug-in at PATH (an ELF x86-64 shared object with its\n"
    "symbol table) and checks that all of its code is metered:\n"
    "  - it exports exactly entry_point, help and the five metering globals;\n"
    "  - it imports only what compiled C++ needs (each import has its reason in\n"
    "    the allowlist), needs only the C and C++ runtime libraries, and its\n"
    "    dynamic section holds no search path, filter, auditor or text relocation;\n"
    "  - the metering runtime's routines and the start files' glue, the only\n"
    "    unmetered code, are recognised by their code: byte for byte the code of\n"
    "    ARCHIVE and of the start files, as the linker placed it, once each;\n"
    "  - only the runtime's routines touch __fuel_remaining and __runtime_signature,\n"
    "    only __commit_tls calls __check_fuel, only __check_fuel calls printf and exit;\n"
    "  - every other function calls __commit_tls last before each of its returns\n"
    "    and never leaves by a jump;\n"
    "  - loading it runs none of its code, and every byte of code belongs to a\n"
    "    function symbol;\n"
    "  - its string writes (rep stos, rep movs) are guarded against the counters\n"
    "    over their whole length, it writes at constant places of its image (in\n"
    "    the instruction or computed into a register) only into its own writable\n"
    "    data, and no write has a width or place the checker cannot tell;\n"
    "    with --every-write, every write of metered code is proven to miss the\n"
    "    counters (a frame write, or past the store guard's compare of its address).\n"
    "ARCHIVE defaults to this build's metering runtime archive, FILES to the\n"
    "start files of the compiler the project was configured with.\n"
    "Prints one JSON object describing what was checked, with the violations.\n"
    "Exit status: 0 when fully metered, 1 with violations, 2 on a usage or input error.\n";

// Returns the status so that main() can report and leave in one return statement. Writing to
// stderr keeps stdout for the JSON object alone.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "vumo-check-plugin: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults come first, so an option given on the command line replaces them.
  vumo::metering::CheckOptions options = vumo::metering::default_check_options();
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Takes effect as soon as the loop reaches it, so the order matters: "--help --bogus" prints
    // the help with status 0, while "--bogus --help" ends with status 2.
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--runtime" || argument == "--start-files") {
      if (i + 1 == argc) return usage_error(std::string(argument) + " needs a value");
      // Advancing i consumes the value, which is taken as it stands: "--runtime --every-write"
      // names an archive called "--every-write" and does not set that option.
      const std::string value = argv[++i];
      // A repeated option replaces the earlier value, and --start-files replaces the whole default
      // list. split_paths() drops empty parts, so "a.o::b.o" gives two files.
      if (argument == "--runtime")
        options.runtime = value;
      else
        options.start_files = vumo::metering::split_paths(value);
      continue;
    }
    if (argument == "--every-write") {
      options.every_write = true;
      continue;
    }
    // Comes after the known options, so whatever still starts with a dash is refused. A plug-in
    // whose file name starts with one has to be given as "./-name.so".
    if (argument.starts_with("-")) return usage_error("unknown option " + std::string(argument));
    if (!path.empty()) return usage_error("too many arguments");
    path = argument;
  }
  if (path.empty()) return usage_error("missing PATH");

  // The report is complete and converted before anything is printed, so an exception from either
  // step leaves stdout empty.
  try {
    const vumo::metering::CheckReport report = vumo::metering::check_plugin(path, options);
    const std::string json = vumo::metering::report_to_json(report);
    std::printf("%s\n", json.c_str());
    // Violations are a result, not an error: the JSON is printed in both cases and only the status
    // differs.
    return report.ok() ? 0 : 1;
  } catch (const vumo::metering::InputError& error) {
    std::fprintf(stderr, "vumo-check-plugin: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    // Other failures also end with 2, so that a script never takes a check that could not finish
    // for one that found violations, which is 1.
    std::fprintf(stderr, "vumo-check-plugin: %s\n", error.what());
    return 2;
  }
}
