/*
 * Keeps the counters of a running sweep and turns them into a status line on standard error. The
 * caller reports finished runs through count and failures of the runner through
 * count_runner_error; show then has line compute rate and time left from those counters and the
 * start time taken in the constructor. Whether standard error is a terminal is asked once, at
 * construction, and decides how show and note write.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace vumo_sweep {
namespace {

// Rounds before choosing the unit, so 59.6 becomes 1m00s and not 60s. From an hour up the seconds
// are dropped: 3725 gives 1h02m.
std::string format_duration(double seconds) {
  const uint64_t s = static_cast<uint64_t>(std::llround(seconds));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lluh%02llum", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60));
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%llum%02llus", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(s));
  }
  return text;
}

}  // namespace

Progress::Progress(uint64_t total, uint64_t already_recorded)
    : total_(total),
      already_recorded_(already_recorded),
      start_(std::chrono::steady_clock::now()),
      terminal_(::isatty(STDERR_FILENO) == 1) {}

void Progress::count(const std::string& outcome) {
  ++done_;
  ++outcomes_[outcome];
}

double Progress::elapsed_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::line() const {
  const double elapsed = elapsed_seconds();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  // Runner errors are not in done_ but need no more time, so both are subtracted. The sum must not
  // exceed total_, or the unsigned result wraps. With 100 runs, 40 done and 10 runner errors after
  // 20 s, the rate is 2.0 and the 50 left take 25s.
  const uint64_t left_runs = total_ - done_ - runner_errors_;
  char head[160];
  std::snprintf(head, sizeof head, "vumo-sweep: %llu/%llu runs, %.1f runs/s, ",
                static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                rate);
  std::string text = head;
  // Before the first finished run the rate is 0, so no division is made.
  text += done_ > 0 ? format_duration(static_cast<double>(left_runs) / rate) + " left"
                    : std::string("time left unknown");
  std::string others;
  for (const auto& [outcome, n] : outcomes_) {
    if (outcome == "ok") continue;
    others += ", " + std::to_string(n) + " " + outcome;
  }
  if (runner_errors_ > 0) others += ", " + std::to_string(runner_errors_) + " runner errors";
  text += others;
  if (already_recorded_ > 0) {
    text += " (" + std::to_string(already_recorded_) + " already recorded)";
  }
  return text;
}

void Progress::note(const std::string& message) {
  // On a terminal, returns to the first column and clears the progress line; the next show draws
  // it again below the message.
  std::fprintf(stderr, "%svumo-sweep: %s\n", terminal_ ? "\r\033[K" : "", message.c_str());
}

void Progress::show(bool last) {
  const std::string text = line();
  if (terminal_) {
    // Clears after the text, so that a shorter line leaves no tail of a longer one before it.
    std::fprintf(stderr, "\r%s\033[K%s", text.c_str(), last ? "\n" : "");
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
}

}  // namespace vumo_sweep
