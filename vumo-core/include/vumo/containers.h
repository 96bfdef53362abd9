// The containers metered code uses, all on vumo::Allocator. Because they are
// not std::allocator instantiations, the standard library's extern templates
// do not apply: every member is compiled into our own objects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vumo/allocator.h"

namespace vumo {

template <class T>
using Vector = std::vector<T, Allocator<T>>;

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

inline String make_string(std::string_view text) { return String(text.data(), text.size()); }

// Appends `value` in decimal: no sign, no leading zeros, no grouping.
void append_decimal(String& out, unsigned long long value);
void append_decimal(String& out, long long value);

}  // namespace vumo
