// The parent's reading of what a child running one isolated call sends (the
// frames of child_channel.h). Every header is checked against its bounds
// before its payload is awaited, and frames must come in their order:
// loaded-or-not first, solutions only during the call, nothing after its end.
// The first fault ends the reading; the parent then kills the child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "child_channel.h"
#include "vumo_host/isolated_run.h"
#include "vumo_host/plugin.h"
#include "vumo_host/solution_scorer.h"

namespace vumo_host::detail {

class ChildMessages {
 public:
  // Solutions go to `scorer` as they arrive; a solution frame holds at most
  // `num_items` indices.
  ChildMessages(SolutionScorer& scorer, uint64_t num_items)
      : scorer_(scorer), num_items_(num_items) {}

  // The next bytes from the pipe, in any pieces.
  void feed(const char* bytes, std::size_t length);

  // What was wrong with the first faulty frame, once there is one.
  const std::optional<std::string>& fault() const { return fault_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  // Set once the call has started.
  const std::optional<int64_t>& budget() const { return budget_; }
  bool finished() const { return finished_; }
  bool call_ok() const { return call_ok_; }
  const std::string& error_message() const { return error_message_; }
  const std::optional<MeteringCounters>& final_counters() const { return final_counters_; }
  const std::optional<HostMemoryCheck>& host_memory() const { return host_memory_; }

 private:
  void handle(FrameKind kind, std::string_view payload);

  SolutionScorer& scorer_;
  uint64_t num_items_;
  std::string inbox_;
  std::optional<std::string> fault_;
  std::optional<std::string> load_error_;
  std::optional<int64_t> budget_;
  bool finished_ = false;
  bool call_ok_ = false;
  std::string error_message_;
  std::optional<MeteringCounters> final_counters_;
  std::optional<HostMemoryCheck> host_memory_;
};

}  // namespace vumo_host::detail
