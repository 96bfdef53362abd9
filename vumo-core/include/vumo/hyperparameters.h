// The hyperparameter map: the JSON object an algorithm receives as its
// settings, keyed by UTF-8 text, one entry per key, iterated in ascending
// byte-wise key order.
#pragma once

#include <cstdint>
#include <string_view>

#include "vumo/error.h"
#include "vumo/json.h"

namespace vumo {

using HyperparameterMap = json::Object;

// The nesting allowance of hyperparameter text: the outer object and every
// array or object inside it take one unit of 128 while open, and a container
// whose unit would use up the last one fails, so at most 127 may be open.
inline constexpr uint64_t kHyperparameterNestingAllowance = 128;

// Reads hyperparameter text: optional whitespace (space, tab, line feed,
// carriage return), one JSON object, optional whitespace, and nothing else.
// Empty or whitespace-only text fails, as does any other kind of first value.
// A repeated key keeps its last value.
Result<HyperparameterMap, json::ParseError> parse_hyperparameters(std::string_view text);

}  // namespace vumo
