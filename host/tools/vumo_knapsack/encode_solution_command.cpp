// vumo-knapsack encode-solution: item indices into the solution text form.
#include <optional>
#include <string>

#include "commands.h"
#include "solution_input.h"
#include "vumo-challenges/src/knapsack/solution_text.h"

namespace vumo_knapsack {

// The help line has to be a macro that expands to a string literal, because only adjacent literals
// are joined into one text.
const char kEncodeSolutionUsage[] =
    "usage: vumo-knapsack encode-solution --items JSON_ARRAY\n"
    "\n"
    "Prints {\"solution\": TEXT}: the selected item indices in the solution text\n"
    "form (base64 of zlib-compressed little-endian u64 count and indices).\n"
    "\n" VUMO_KNAPSACK_ITEMS_HELP;

int encode_solution_command(vumo_tools::ArgumentReader& arguments) {
  std::optional<std::string> items_text;
  // Writes through the pointer into items_text, which stays unset when --items is not given;
  // required() then turns that into the "missing option --items" error.
  vumo_tools::read_text_options(arguments, {{"--items", &items_text}});
  const knapsack::Solution solution =
      read_items_option(vumo_tools::required(items_text, "--items"));
  print_object("solution", vumo::json::Value(knapsack::write_solution_text(solution)));
  return 0;
}

}  // namespace vumo_knapsack
