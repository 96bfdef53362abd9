#include "algorithms/knapsack/quad_quick/quad_quick.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "vumo/failure.h"

namespace vumo_algorithms::knapsack::quad_quick {
namespace {

constexpr std::string_view kRetiredMessage = "This algorithm is no longer compatible.";
constexpr std::string_view kHelpText = "No help information available.\n";

// Writes all of `text` to standard output with write(2): the plug-in keeps no
// stdio buffer of its own, so nothing is left unwritten when help returns.
void write_to_stdout(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      char reason[128];
      vumo::raise_failure("cannot write to standard output", strerror_r(errno, reason, sizeof reason));
    }
    if (written == 0) vumo::raise_failure("cannot write to standard output", "it accepted no bytes");
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

vumo::ErrorPtr solve_challenge(const Challenge&, vumo::HostCallback,
                               const std::optional<vumo::HyperparameterMap>&) {
  return vumo::make_error(kRetiredMessage);
}

void help() { write_to_stdout(kHelpText); }

}  // namespace vumo_algorithms::knapsack::quad_quick
