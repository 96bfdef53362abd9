// vumo-knapsack evaluate: scores a solution against an instance read from a
// file, or prints why evaluation rejects it.
#include <optional>
#include <string>

#include "challenge_options.h"
#include "commands.h"
#include "solution_input.h"

namespace vumo_knapsack {

// The last literal is joined to VUMO_KNAPSACK_ITEMS_HELP at compile time, so that macro has to
// expand to a string literal.
const char kEvaluateUsage[] =
    "usage: vumo-knapsack evaluate --challenge FILE (--solution TEXT | --items JSON_ARRAY)\n"
    "\n"
    "Scores a solution against the instance in FILE (a Challenge JSON object, as\n"
    "printed by 'generate'). Prints {\"total_value\": V}; a rejected solution prints\n"
    "{\"error\": MESSAGE} and exits with status 1.\n"
    "\n"
    "  --challenge FILE     the instance\n"
    "  --solution TEXT      the solution in its text form (see "
    "encode-solution)\n" VUMO_KNAPSACK_ITEMS_HELP;

int evaluate_command(vumo_tools::ArgumentReader& arguments) {
  std::optional<std::string> challenge_path;
  std::optional<std::string> solution_text;
  std::optional<std::string> items_text;
  vumo_tools::read_text_options(
      arguments,
      {{"--challenge", &challenge_path}, {"--solution", &solution_text}, {"--items", &items_text}});
  const std::string& path = vumo_tools::required(challenge_path, "--challenge");
  // Equal flags cover both misuses at once: neither option given (false == false) and both given
  // (true == true). Past this point exactly one of the two optionals holds text, which the
  // unchecked dereferences below rely on.
  if (solution_text.has_value() == items_text.has_value()) {
    throw vumo_tools::UsageError("give exactly one of '--solution TEXT' and '--items JSON_ARRAY'");
  }
  // Parsed before the challenge file is read, so a malformed solution is reported first even when
  // the file is bad too.
  const knapsack::Solution solution =
      solution_text ? read_solution_text(*solution_text) : read_items_option(*items_text);
  const knapsack::Challenge challenge = vumo_tools::read_challenge_option(path);

  // A rejection is an answer, not a usage error: it goes to standard output as JSON and is
  // returned as a status instead of thrown.
  vumo::Result<uint32_t> total = challenge.evaluate_total_value(solution);
  if (!total) {
    print_object("error", vumo::json::Value(total.error().message()));
    return kRejectedStatus;
  }
  print_object("total_value", vumo::json::Value(total.value()));
  return 0;
}

}  // namespace vumo_knapsack
