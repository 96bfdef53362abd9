// Writing a double in the shortest decimal form that reads back to the same
// double. Computed here with exact integer arithmetic (no std::to_chars, whose
// floating-point code lives in libstdc++.so), so the writer can run metered.
#pragma once

#include "vumo/containers.h"

namespace vumo::json::detail {

// value == 0.d1 d2 ... dn x 10^point, with the fewest digits that identify the
// double and, among those, the closest to it. For finite values > 0.
struct ShortestDigits {
  char digits[17];
  int count;
  int point;
};
ShortestDigits shortest_digits(double value);

// A finite double as JSON text: plain notation for magnitudes from 1e-6 up to
// 1e21 ("0.001", "2.5", "100.0"), otherwise "1.5e-7" or "1e21"; always with a
// fraction or an exponent.
void append_double(String& out, double value);

}  // namespace vumo::json::detail
