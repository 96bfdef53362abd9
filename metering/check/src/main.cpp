// vumo-check-plugin PATH: proves that a built plug-in is fully metered, or
// lists every violation. Prints one JSON object; exit status 0 when the
// plug-in passes, 1 when it has violations, 2 for a usage or input error.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "elf_image.h"
#include "plugin_checker.h"
#include "report_json.h"

namespace {

constexpr const char* kUsage =
    "usage: vumo-check-plugin PATH\n"
    "\n"
    "Reads the metered plug-in at PATH (an ELF x86-64 shared object with its\n"
    "symbol table) and checks that all of its code is metered:\n"
    "  - it exports exactly entry_point, help and the five metering globals;\n"
    "  - it imports only the allocation entry points, the exhaustion path,\n"
    "    the failure and unwinding runtime and the compiler's memory primitives,\n"
    "    and needs only the C and C++ runtime libraries;\n"
    "  - every function calls __commit_tls last before each of its returns and\n"
    "    never leaves by a jump (the runtime's __commit_tls, __check_fuel and\n"
    "    __query_fuel_remaining are exempt);\n"
    "  - loading it runs none of its code, and every byte of code belongs to a\n"
    "    function symbol.\n"
    "Prints one JSON object describing what was checked, with the violations.\n"
    "Exit status: 0 when fully metered, 1 with violations, 2 on a usage or input error.\n";

int usage_error(const char* message) {
  std::fprintf(stderr, "vumo-check-plugin: %s\n%s", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) return usage_error(argc < 2 ? "missing PATH" : "too many arguments");
  if (argv[1][0] == '-') return usage_error((std::string("unknown option ") + argv[1]).c_str());

  try {
    const vumo::metering::CheckReport report = vumo::metering::check_plugin(argv[1]);
    const std::string json = vumo::metering::report_to_json(report);
    std::printf("%s\n", json.c_str());
    return report.ok() ? 0 : 1;
  } catch (const vumo::metering::InputError& error) {
    std::fprintf(stderr, "vumo-check-plugin: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vumo-check-plugin: %s\n", error.what());
    return 2;
  }
}
