/*
 * Reads and appends the line-by-line results of a sweep and holds small file helpers for the
 * commands. Reading loads the whole file and hands parsed lines to a callback; recorded_keys
 * builds on that to tell a resumed sweep what is done. The writer repairs the end of the file in
 * its constructor, so later appends start on a fresh line. Failed opens, reads, writes and renames
 * end in a UsageError.
 */
#include "results_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "argument_reader.h"
#include "input_file.h"

namespace vumo_sweep {
namespace {

namespace json = vumo::json;
using vumo_tools::UsageError;

// Takes the reason from errno, so call it straight after the failing call.
[[noreturn]] void fail_io(const char* what, const std::string& path) {
  throw UsageError(std::string("cannot ") + what + " " + path + ": " + std::strerror(errno));
}

bool file_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

void write_all(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A signal came before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_io("write to", path);
    // After a short write of 60 bytes out of 100, the next call sends the last 40.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string results_path(const std::string& folder) { return folder + "/" + kResultsFileName; }

uint64_t for_each_record(const std::string& path,
                         const std::function<void(json::Value& record, uint64_t line)>& visit) {
  if (!file_exists(path)) return 0;
  const std::string text = vumo_tools::read_named_file("results file", path);
  std::size_t start = 0;
  uint64_t line = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The torn rest is measured, not parsed: a file holding {}, a line feed and {"a visits one
    // record and returns 3.
    if (end == std::string::npos) return text.size() - start;
    ++line;
    const std::string_view record_text(text.data() + start, end - start);
    start = end + 1;
    // Blank lines are skipped but still counted, so reported line numbers match the file.
    if (record_text.empty()) continue;
    json::ParseOptions options;
    options.require_object = true;
    auto record = json::parse(record_text, options);
    if (!record.ok()) {
      throw UsageError("results file " + path + " line " + std::to_string(line) +
                       " is not a record: " + std::string(record.error().describe()));
    }
    visit(record.value(), line);
  }
  return 0;
}

std::unordered_set<std::string> recorded_keys(const std::string& path) {
  std::unordered_set<std::string> keys;
  // A record without a string "key" adds the empty string to the set.
  for_each_record(
      path, [&](json::Value& record, uint64_t) { keys.insert(string_member(record, "key")); });
  return keys;
}

std::string string_member(const json::Value& record, std::string_view name) {
  const json::Value* value = record.as_object().find(name);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->as_string());
}

ResultsWriter::ResultsWriter(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) fail_io("open", path);
  // Cut off a torn last line: find the last line feed from the end.
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  // The number of bytes to keep. With 5000 bytes and the last line feed at offset 4500, the first
  // block starts at 904, i stops at 3597 and keep becomes 4501. Without a line feed it falls to 0
  // and the file is emptied.
  off_t keep = size;
  char buffer[4096];
  while (keep > 0) {
    const off_t from = keep > static_cast<off_t>(sizeof buffer) ? keep - sizeof buffer : 0;
    const ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(keep - from), from);
    if (n <= 0) fail_io("read", path);
    off_t i = n;
    while (i > 0 && buffer[i - 1] != '\n') --i;
    if (i > 0) {
      keep = from + i;
      break;
    }
    keep = from;
  }
  if (keep != size && ::ftruncate(fd_, keep) != 0) fail_io("truncate", path);
}

ResultsWriter::~ResultsWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void ResultsWriter::append(const json::Value& record) {
  vumo::String line;
  json::write(record, line);
  line.push_back('\n');
  write_all(fd_, line.data(), line.size(), path_);
}

void write_file_atomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail_io("create", temporary);
  write_all(fd, text.data(), text.size(), temporary);
  // Closing can report a late write error; checking it before the rename leaves the old file in
  // place on failure.
  if (::close(fd) != 0) fail_io("write", temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail_io("rename to", path);
}

void make_folders(const std::string& folder) {
  // Starting at 1 skips the leading slash: "/a/b" creates "/a", then "/a/b".
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fail_io("create folder", prefix);
    if (slash == std::string::npos) break;
  }
}

}  // namespace vumo_sweep
