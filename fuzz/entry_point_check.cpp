#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check_support.h"
#include "fuzz/checks.h"
#include "tests/support/challenges.h"
#include "tests/support/fuel.h"
#include "tests/support/messages.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/hyperparameters.h"
#include "vumo/json.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace vumo_fuzz {
namespace {

using vumo_testing::kPanic;
using vumo_testing::kRetired;

constexpr std::string_view kTarget = "entry_point";

std::optional<vumo_host::Plugin> g_plugin;
// Where standard error goes while the plug-in runs (discard mode), and where
// it is restored to afterwards; -1 when reports are kept.
int g_discard_fd = -1;
int g_stderr_fd = -1;

// Standard error sent to /dev/null for one call of the plug-in.
class DiscardedStderr {
 public:
  DiscardedStderr() {
    if (g_discard_fd >= 0) dup2(g_discard_fd, STDERR_FILENO);
  }
  DiscardedStderr(const DiscardedStderr&) = delete;
  DiscardedStderr& operator=(const DiscardedStderr&) = delete;
  ~DiscardedStderr() {
    if (g_discard_fd >= 0) dup2(g_stderr_fd, STDERR_FILENO);
  }
};

// The plain build's verdict on the text. An accepted map must also survive
// being written and read back.
bool plain_reader_accepts(std::string_view text) {
  auto parsed = vumo::parse_hyperparameters(text);
  if (!parsed) return false;
  vumo::json::Value map(std::move(parsed).value());
  vumo::String written;
  vumo::json::write(map, written);
  auto again = vumo::parse_hyperparameters(view(written));
  check(again.ok(), kTarget, "a written hyperparameter map does not read back");
  check(vumo::json::Value(std::move(again).value()) == map, kTarget,
        "a written hyperparameter map reads back different");
  return true;
}

}  // namespace

void load_entry_point_plugin(const std::string& path, PluginReports reports) {
  g_plugin.emplace(vumo_host::Plugin::load(path));
  if (reports == PluginReports::discard) {
    g_stderr_fd = dup(STDERR_FILENO);
    g_discard_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    check(g_stderr_fd >= 0 && g_discard_fd >= 0, kTarget, "cannot set up /dev/null for reports");
  }
}

void check_entry_point(const uint8_t* data, std::size_t size) {
  check(g_plugin.has_value(), kTarget, "no plug-in loaded");
  const vumo_host::Plugin& plugin = *g_plugin;
  plugin.set_fuel_remaining(vumo_testing::kAmpleFuel);

  const std::string_view text = as_text(data, size);
  const LiveBlocks live(kTarget);
  const bool accepted = plain_reader_accepts(text);
  live.verify();

  // A buffer a few bytes larger than the text now and then: the plug-in must
  // release the capacity, not the length.
  const vumo_host::HyperparameterText hyperparameters{std::string(text), size % 4};
  const uint64_t capacity = size + hyperparameters.extra_capacity;
  const vumo_host::MeteringCounters before = plugin.counters();
  const LiveBlocks call_live(kTarget);
  std::optional<vumo_host::CallOutcome> outcome;
  {
    const DiscardedStderr quiet;
    // entry_point passes the challenge on untouched, and quad_quick reads none of it.
    outcome = vumo_host::call_entry_point(plugin, vumo_testing::empty_challenge_handle(), nullptr,
                                          nullptr, hyperparameters);
  }
  call_live.verify();
  const vumo_host::MeteringCounters after = plugin.counters();

  check(!outcome->ok, kTarget, "entry_point reported success");
  check(outcome->message == kRetired || outcome->message == kPanic, kTarget,
        "entry_point returned a message other than the two fixed ones");
  check(outcome->message == (accepted ? kRetired : kPanic), kTarget,
        accepted ? "text the reader accepts came back as a contained failure"
                 : "text the reader refuses reached the algorithm");
  check(after.curr_memory_usage == before.curr_memory_usage - static_cast<int64_t>(capacity),
        kTarget, "the plug-in's current memory did not drop by exactly the buffer's capacity");
}

}  // namespace vumo_fuzz
