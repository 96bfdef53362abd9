/*
 * Writes a text to standard output in full, going straight to write(2) and looping until no byte
 * is left. An interrupted call is repeated; any other error, or a call that takes nothing, ends in
 * raise_failure, which throws, so a normal return means write accepted the whole text.
 */
#include "vumo/help_text.h"

#include <unistd.h>

#include <cerrno>

#include "vumo/containers.h"
#include "vumo/failure.h"

namespace vumo {
namespace {

constexpr std::string_view kContext = "cannot write to standard output";

// The errors write(2) reports, in the C library's words. Named here rather
// than through strerror, whose work would run outside the meter.
[[noreturn]] void raise_write_failure(int error) {
  // No case needs a break, because raise_failure throws and never returns.
  switch (error) {
    case EAGAIN:
      raise_failure(kContext, "Resource temporarily unavailable");
    case EBADF:
      raise_failure(kContext, "Bad file descriptor");
    case EDESTADDRREQ:
      raise_failure(kContext, "Destination address required");
    case EDQUOT:
      raise_failure(kContext, "Disk quota exceeded");
    case EFAULT:
      raise_failure(kContext, "Bad address");
    case EFBIG:
      raise_failure(kContext, "File too large");
    case EINVAL:
      raise_failure(kContext, "Invalid argument");
    case EIO:
      raise_failure(kContext, "Input/output error");
    case ENOSPC:
      raise_failure(kContext, "No space left on device");
    case EPERM:
      raise_failure(kContext, "Operation not permitted");
    case EPIPE:
      raise_failure(kContext, "Broken pipe");
    default: {
      String reason = make_string("error number ");
      append_decimal(reason, static_cast<long long>(error));
      raise_failure(kContext, reason);
    }
  }
}

}  // namespace

void write_help_text(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) raise_write_failure(errno);
    // Without this check the text would never shrink and the loop would not end.
    if (written == 0) raise_failure(kContext, "it accepted no bytes");
    // A write may be partial: if 60 of 100 bytes are taken, the next round offers the remaining
    // 40.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace vumo
