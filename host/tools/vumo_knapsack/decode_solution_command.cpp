// vumo-knapsack decode-solution: the item indices held in a solution text.
#include <string>
#include <vector>

#include "commands.h"
#include "solution_input.h"

namespace vumo_knapsack {

const char kDecodeSolutionUsage[] =
    "usage: vumo-knapsack decode-solution TEXT\n"
    "\n"
    "Prints {\"items\": [...]}: the item indices held in a solution text.\n";

// All arguments are read before the texts are counted, so an unknown option is reported ahead of a
// missing or surplus TEXT.
int decode_solution_command(vumo_tools::ArgumentReader& arguments) {
  std::vector<std::string> texts;
  while (!arguments.done()) {
    // For "--items=[1]" the message names only "--items", because next_option() cuts the text at
    // the equals sign.
    if (!arguments.at_operand()) throw vumo_tools::unknown_option(arguments.next_option());
    texts.push_back(arguments.next_operand());
  }
  // Exactly one text is accepted; "A B" gives two and is refused rather than decoded in part.
  if (texts.size() != 1) {
    throw vumo_tools::UsageError(texts.empty() ? "missing the solution TEXT"
                                               : "give one solution TEXT only");
  }
  const knapsack::Solution solution = read_solution_text(texts[0]);
  print_line(knapsack::write_solution_data_json(knapsack::to_solution_data(solution)));
  return 0;
}

}  // namespace vumo_knapsack
