// vumo-knapsack encode-solution: item indices into the solution text form.
#include <optional>
#include <string>

#include "commands.h"
#include "solution_input.h"
#include "vumo-challenges/src/knapsack/solution_text.h"

namespace vumo_knapsack {

const char kEncodeSolutionUsage[] =
    "usage: vumo-knapsack encode-solution --items JSON_ARRAY\n"
    "\n"
    "Prints {\"solution\": TEXT}: the selected item indices in the solution text\n"
    "form (base64 of zlib-compressed little-endian u64 count and indices).\n"
    "\n"
    "  --items JSON_ARRAY   the selected item indices, for example [0,3,7]\n";

int encode_solution_command(vumo_tools::ArgumentReader& arguments) {
  std::optional<std::string> items_text;
  while (!arguments.done()) {
    const std::string option = arguments.next_option();
    if (option != "--items") throw vumo_tools::unknown_option(option);
    vumo_tools::set_once(items_text, arguments.value(option), option);
  }
  const knapsack::Solution solution =
      read_items_option(vumo_tools::required(items_text, "--items"));
  print_object("solution", vumo::json::Value(knapsack::write_solution_text(solution)));
  return 0;
}

}  // namespace vumo_knapsack
