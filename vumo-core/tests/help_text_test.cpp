#include "vumo/help_text.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "vumo/failure.h"

namespace {

// Runs write_help_text(text) in a child after `prepare` has set up its
// standard output; the child exits 3 when the write raised a failure.
template <class Prepare>
vumo_testing::ChildEnd write_in_child(const std::string& text, Prepare prepare) {
  return vumo_testing::run_in_child([&] {
    prepare();
    try {
      vumo::write_help_text(text);
    } catch (const vumo::Failure&) {
      _exit(3);
    }
  });
}

TEST(WriteHelpText, WritesEveryByte) {
  // More than a pipe holds at once: the writes come back short and are resumed.
  std::string large(300000, 'h');
  for (std::size_t i = 0; i < large.size(); i += 97) large[i] = '\n';
  for (const std::string& text : {std::string(), std::string("one line\n"), large}) {
    const auto end = write_in_child(text, [] {});
    EXPECT_TRUE(end.exited && end.status == 0) << end.err;
    EXPECT_EQ(end.out, text);
    EXPECT_EQ(end.err, "");
  }
}

TEST(WriteHelpText, UnwritableStandardOutputIsAFailureNamingIt) {
  struct Row {
    const char* name;
    void (*prepare)();
    const char* reason;
  };
  const Row rows[] = {
      {"closed", [] { close(STDOUT_FILENO); },
       "cannot write to standard output: Bad file descriptor"},
      {"read-only", [] { dup2(open("/dev/null", O_RDONLY), STDOUT_FILENO); },
       "cannot write to standard output: Bad file descriptor"},
      {"full device", [] { dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO); },
       "cannot write to standard output: No space left on device"},
      {"pipe without reader",
       [] {
         signal(SIGPIPE, SIG_IGN);
         int fds[2];
         if (pipe(fds) != 0) _exit(9);
         close(fds[0]);
         dup2(fds[1], STDOUT_FILENO);
       },
       "cannot write to standard output: Broken pipe"},
  };
  for (const Row& row : rows) {
    const auto end = write_in_child("help\n", row.prepare);
    EXPECT_TRUE(end.exited && end.status == 3) << row.name << ": " << end.err;
    EXPECT_NE(end.err.find(row.reason), std::string::npos) << row.name << ": " << end.err;
  }
}

}  // namespace
