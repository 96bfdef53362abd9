#include "algorithms/knapsack/quad_quick/quad_quick.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "vumo/containers.h"
#include "vumo/failure.h"

namespace vumo_algorithms::knapsack::quad_quick {
namespace {

constexpr std::string_view kRetiredMessage = "This algorithm is no longer compatible.";
constexpr std::string_view kHelpText = "No help information available.\n";

// The errors write(2) reports, in the C library's words. Named here rather
// than through strerror, whose work would run outside the meter.
void raise_write_failure(int error) {
  constexpr std::string_view kContext = "cannot write to standard output";
  switch (error) {
    case EAGAIN: vumo::raise_failure(kContext, "Resource temporarily unavailable");
    case EBADF: vumo::raise_failure(kContext, "Bad file descriptor");
    case EDESTADDRREQ: vumo::raise_failure(kContext, "Destination address required");
    case EDQUOT: vumo::raise_failure(kContext, "Disk quota exceeded");
    case EFAULT: vumo::raise_failure(kContext, "Bad address");
    case EFBIG: vumo::raise_failure(kContext, "File too large");
    case EINVAL: vumo::raise_failure(kContext, "Invalid argument");
    case EIO: vumo::raise_failure(kContext, "Input/output error");
    case ENOSPC: vumo::raise_failure(kContext, "No space left on device");
    case EPERM: vumo::raise_failure(kContext, "Operation not permitted");
    case EPIPE: vumo::raise_failure(kContext, "Broken pipe");
    default: {
      vumo::String reason = vumo::make_string("error number ");
      vumo::append_decimal(reason, static_cast<long long>(error));
      vumo::raise_failure(kContext, reason);
    }
  }
}

// Writes all of `text` to standard output with write(2): the plug-in keeps no
// stdio buffer of its own, so nothing is left unwritten when help returns.
void write_to_stdout(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) raise_write_failure(errno);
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
