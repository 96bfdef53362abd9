#include "vumo/hyperparameters.h"

#include <utility>

namespace vumo {

Result<HyperparameterMap, json::ParseError> parse_hyperparameters(std::string_view text) {
  json::ParseOptions options;
  // The last unit of the allowance can never be taken.
  options.max_depth = kHyperparameterNestingAllowance - 1;
  options.require_object = true;
  auto parsed = json::parse(text, options);
  if (!parsed.ok()) return std::move(parsed).error();
  return std::move(parsed.value().as_object());
}

}  // namespace vumo
