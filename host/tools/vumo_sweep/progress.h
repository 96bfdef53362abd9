// The progress line of a running sweep on standard error: done/total, runs
// per second, time left and the outcomes that are not "ok". On a terminal the
// line is redrawn in place; otherwise a plain line is written each period.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace vumo_sweep {

class Progress {
 public:
  Progress(uint64_t total, uint64_t already_recorded);

  void count(const std::string& outcome);
  void count_runner_error() { ++runner_errors_; }
  // Writes a message line of its own (on a terminal, over the progress line).
  void note(const std::string& message);
  // Draws the line (called every tick); `last` ends it.
  void show(bool last = false);
  // Seconds between redraws on a terminal or between plain lines.
  double period(double plain_period) const { return terminal_ ? 0.5 : plain_period; }

  uint64_t done() const { return done_; }
  uint64_t runner_errors() const { return runner_errors_; }
  const std::map<std::string, uint64_t>& outcomes() const { return outcomes_; }
  double elapsed_seconds() const;

 private:
  std::string line() const;

  uint64_t total_;
  uint64_t already_recorded_;
  uint64_t done_ = 0;
  uint64_t runner_errors_ = 0;
  std::map<std::string, uint64_t> outcomes_;
  std::chrono::steady_clock::time_point start_;
  bool terminal_;
};

}  // namespace vumo_sweep
