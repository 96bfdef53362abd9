// Searching text with std::string_view (memchr and memcmp underneath).
#include <string_view>

#include "row_entry_point.h"

uint64_t run_row(uint64_t input) {
  static constexpr char kText[] = "density=25,num_items=50,seed=0123456789abcdef";
  const std::string_view text(kText, sizeof(kText) - 1 - (input % 2));
  return text.find("seed") + text.find('=', input % 8) + text.rfind(',');
}
