#include "vumo/hyperparameters.h"

#include <utility>

namespace vumo {

// Always inline where link-time optimisation sees its caller (a plug-in's
// entry_point), with the reader inline in it: no metered return of its own.
[[gnu::always_inline]] Result<HyperparameterMap, json::ParseError> parse_hyperparameters(
    std::string_view text) {
  json::ParseOptions options;
  // The last unit of the allowance can never be taken.
  options.max_depth = kHyperparameterNestingAllowance - 1;
  options.require_object = true;
  auto parsed = json::parse(text, options);
  if (!parsed.ok()) return std::move(parsed).error();
  return std::move(parsed.value().as_object());
}

}  // namespace vumo
