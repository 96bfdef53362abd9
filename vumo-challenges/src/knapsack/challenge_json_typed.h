// The Challenge JSON read straight into the record, with no JSON value in
// between: for the text of an instance, the n² pair values go from the text
// into their rows, and nothing else is allocated.
//
// It reads the plain shape write_challenge_json gives, and any text like it:
// one object whose members are the six fields, each once, in any order, with
// whitespace wherever JSON allows it; keys and the seed strings of printable
// ASCII without escapes; numbers integers without fraction or exponent that
// fit their fields. Any other text, however well-formed, gives nothing, and
// read_challenge_json then reads it through a JSON value, which accepts what
// JSON allows and names whatever is wrong. Whatever this reader accepts, that
// one reads to the same fields.
#pragma once

#include <optional>
#include <string_view>

#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_challenges::knapsack {

// The fields of the Challenge in `text`, lengths not yet checked (see
// checked_challenge), or nothing when the text is not of that plain shape.
std::optional<Challenge> read_typed_challenge_json(std::string_view text);

}  // namespace vumo_challenges::knapsack
