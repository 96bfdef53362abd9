/*
 * Reads a whole file into a string with the system's open and read, and reports each failure as a
 * UsageError that starts with the caller's label. The size limit is tested against the bytes that
 * really arrive, so it also holds for a pipe, whose length is not known beforehand. The descriptor
 * is closed before any of these errors is thrown.
 */
#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "argument_reader.h"
#include "vumo_host/memory_limit.h"

namespace vumo_tools {

std::string read_input_file(const std::string& option, const std::string& path) {
  return read_named_file("option " + option, path);
}

std::string read_named_file(const std::string& label, const std::string& path) {
  const auto fail = [&](const char* what) {
    throw UsageError(label + ": cannot " + what + " " + path + ": " + std::strerror(errno));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open");
  const uint64_t limit = vumo_host::input_file_limit();
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may change errno, and fail() reads errno for its message, so the read's own error
      // is kept across the close.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail("read");
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<uint64_t>(n) > limit) {
      ::close(fd);
      throw UsageError(label + ": " + path + " holds more than the " + std::to_string(limit) +
                       " bytes an input file may have here");
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace vumo_tools
