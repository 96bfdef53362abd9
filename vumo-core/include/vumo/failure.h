// Unrecoverable failures: a failed expectation or internal check.
//
// raise_failure writes a report (the text and the repository-relative source
// location) to standard error, then throws vumo::Failure. The stack unwinds,
// each frame releasing what it holds, until entry_point contains it. The
// Failure object owns no memory, so containing it releases nothing but the
// exception itself.
#pragma once

#include <source_location>
#include <string_view>

namespace vumo {

class Failure {
 public:
  Failure() noexcept = default;
};

[[noreturn]] void raise_failure(std::string_view text,
                                std::source_location where = std::source_location::current());

// Raises a failure whose text is `context` followed by ": " and `detail`.
[[noreturn]] void raise_failure(std::string_view context, std::string_view detail,
                                std::source_location where = std::source_location::current());

// Checks an internal invariant; a false condition is an unrecoverable failure.
inline void expect(bool condition, std::string_view text,
                   std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]]
    raise_failure(text, where);
}

}  // namespace vumo
