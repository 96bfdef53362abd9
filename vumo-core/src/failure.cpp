#include "vumo/failure.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace vumo {
namespace {

// Builds the report in a fixed buffer: reporting must not allocate, since the
// failure may be about memory. Over-long text is cut short with "...".
class ReportBuffer {
 public:
  void append(std::string_view text) {
    const std::size_t room = sizeof(bytes_) - kTailRoom - used_;
    if (text.size() > room) {
      std::memcpy(bytes_ + used_, text.data(), room);
      used_ += room;
      truncated_ = true;
      return;
    }
    std::memcpy(bytes_ + used_, text.data(), text.size());
    used_ += text.size();
  }

  void append_decimal(unsigned long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  void write_to_stderr() {
    if (truncated_) {
      std::memcpy(bytes_ + used_, "...", 3);
      used_ += 3;
    }
    bytes_[used_++] = '\n';
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(STDERR_FILENO, bytes_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere to report to; the failure is raised all the same
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  static constexpr std::size_t kTailRoom = 4;  // "..." and the line feed
  char bytes_[2048];
  std::size_t used_ = 0;
  bool truncated_ = false;
};

[[noreturn]] void report_and_throw(std::string_view first, std::string_view second,
                                   const std::source_location& where) {
  ReportBuffer report;
  report.append("vumo: unrecoverable failure at ");
  report.append(where.file_name());
  report.append(":");
  report.append_decimal(where.line());
  report.append(": ");
  report.append(first);
  if (!second.empty()) {
    report.append(": ");
    report.append(second);
  }
  report.write_to_stderr();
  throw Failure();
}

}  // namespace

void raise_failure(std::string_view text, std::source_location where) {
  report_and_throw(text, {}, where);
}

void raise_failure(std::string_view context, std::string_view detail, std::source_location where) {
  report_and_throw(context, detail, where);
}

}  // namespace vumo
