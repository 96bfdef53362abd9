// What a plug-in's two exports do, for any algorithm module.
//
// entry_point: take the hyperparameter text record, parse present text into
// the hyperparameter map and release the text buffer before the algorithm
// runs, call the algorithm's solve_challenge, release the map, and hand the
// result back. Failures of the library (vumo::Failure) and the standard
// library's own exceptions raised while it works are contained and come back
// as the error value "Panic occurred calling solve_challenge". Nothing else
// is: both functions below are noexcept, so a foreign exception (one thrown
// by host code) ends the process.
//
// A plug-in source defines the two extern "C" exports as one-line calls of
// run_entry_point and run_help (see vumo-binary/src/entry_point.cpp); the
// CMake function vumo_add_algorithm_plugin() generates that source for an
// algorithm module. The commit of the metering counters that ends each export
// is inserted by the metering pass, like every other function's.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>

#include "vumo/allocator.h"
#include "vumo/error.h"
#include "vumo/exception_message.h"
#include "vumo/failure.h"
#include "vumo/host_callback.h"
#include "vumo/hyperparameters.h"
#include "vumo/plugin.h"

// Marks the plug-in's exports; the linker's version script keeps exactly
// these (and the metering globals) visible.
#define VUMO_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace vumo_binary {

inline constexpr std::string_view kPanicMessage = "Panic occurred calling solve_challenge";

namespace detail {

// The hyperparameter text buffer, owned from the moment entry_point takes it:
// released (size = capacity, alignment 1) when this goes out of scope, on the
// way out of a failed parse as well. A capacity of 0 means no buffer.
class TextBuffer {
 public:
  explicit TextBuffer(const vumo_hyperparameters_text& record) noexcept
      : data_(reinterpret_cast<char*>(static_cast<uintptr_t>(record.data))),
        capacity_(record.capacity),
        length_(record.length) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { vumo::release_bytes(data_, capacity_, 1); }

  std::string_view text() const noexcept {
    return length_ == 0 ? std::string_view() : std::string_view(data_, length_);
  }

 private:
  char* data_;
  uint64_t capacity_;
  uint64_t length_;
};

// The optional hyperparameter map of one call: absent exactly when the text
// is. A text that does not parse raises a failure at `where`, the plug-in's
// own entry_point. The text buffer is released before this returns.
inline std::optional<vumo::HyperparameterMap> read_hyperparameters(
    const vumo_hyperparameters_text& record, const std::source_location& where) {
  if (record.capacity == VUMO_TEXT_ABSENT) return std::nullopt;
  const TextBuffer buffer(record);
  auto parsed = vumo::parse_hyperparameters(buffer.text());
  if (!parsed.ok()) {
    vumo::raise_failure("an expected result held an error", parsed.error().describe(), where);
  }
  return std::optional<vumo::HyperparameterMap>(std::move(parsed).value());
}

// What an algorithm module's solve_challenge looks like: a function of the
// challenge record, the host callback and the optional hyperparameter map.
template <class Solve>
struct SolveSignature {
  static_assert(sizeof(Solve) == 0,
                "solve_challenge must be a function (const Challenge&, vumo::HostCallback, "
                "const std::optional<vumo::HyperparameterMap>&)");
};
template <class C, class R>
struct SolveSignature<R (*)(const C&, vumo::HostCallback,
                            const std::optional<vumo::HyperparameterMap>&)> {
  using Challenge = C;
  using Result = R;
};
template <class C, class R>
struct SolveSignature<R (*)(const C&, vumo::HostCallback,
                            const std::optional<vumo::HyperparameterMap>&) noexcept>
    : SolveSignature<R (*)(const C&, vumo::HostCallback,
                           const std::optional<vumo::HyperparameterMap>&)> {};

// An algorithm's outcome as the boundary's result word: 0 or an error value
// whose ownership passes to the caller.
inline vumo_error* hand_over(vumo::ErrorPtr result) noexcept { return result.release(); }
inline vumo_error* hand_over(vumo::Status result) noexcept {
  return result.ok() ? nullptr : std::move(result).error().release();
}

// A vumo::Failure was reported where it was raised; a standard-library
// exception was not, so its report is written here, through the same
// reporter (which throws, hence the local handler).
inline void report_contained(const std::exception& exception,
                             const std::source_location& where) noexcept {
  try {
    vumo::raise_failure("a standard-library exception was raised",
                        vumo::exception_message(exception), where);
  } catch (const vumo::Failure&) {
  }
}

}  // namespace detail

// The challenge record that the algorithm function `Solve` takes.
template <auto Solve>
using ChallengeOf = typename detail::SolveSignature<decltype(Solve)>::Challenge;

// The body of a plug-in's entry_point. `Solve` is the algorithm's
// solve_challenge over challenge record `Challenge`; `where` is the location
// of the plug-in's entry_point, where a bad hyperparameter text is reported.
// Always inline into that entry_point: one function and one metered return
// per call instead of two.
template <class Challenge, auto Solve>
[[gnu::always_inline]] inline vumo_error* run_entry_point(
    const vumo_challenge* challenge, void* callback_context, const void* callback_operations,
    vumo_hyperparameters_text* hyperparameters, const std::source_location& where) noexcept {
  using Outcome = typename detail::SolveSignature<decltype(Solve)>::Result;
  static_assert(std::is_same_v<Outcome, vumo::Status> || std::is_same_v<Outcome, vumo::ErrorPtr>,
                "solve_challenge must return vumo::Status or vumo::ErrorPtr");
#if defined(VUMO_METERED) && VUMO_METERED
  // The host's save_solution becomes one the plug-in may call (HostCallback).
  __vumo_record_host_callback(callback_operations);
#endif
  try {
    std::optional<vumo::HyperparameterMap> map =
        detail::read_hyperparameters(*hyperparameters, where);
    auto result = Solve(vumo::challenge_record<Challenge>(challenge),
                        vumo::HostCallback(callback_context, callback_operations), map);
    map.reset();  // the map goes before the result is handed back
    return detail::hand_over(std::move(result));
  } catch (const vumo::Failure&) {
    // Reported to standard error when it was raised.
  } catch (const std::exception& exception) {
    // Raised by standard-library code inside the plug-in.
    detail::report_contained(exception, where);
  }
  // Out of the handlers: the exception object is gone before the error value
  // is made.
  return vumo::make_error(kPanicMessage).release();
}

// The body of a plug-in's help. A failure (help text not written) may not
// reach the caller: noexcept turns it into an abort.
template <auto Help>
void run_help() noexcept {
  Help();
}

}  // namespace vumo_binary
