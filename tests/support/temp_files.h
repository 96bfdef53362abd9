// Files tests write and read: a temporary directory of a test's own, and
// whole-file reads and writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vumo_testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the TempDir goes.
class TempDir {
 public:
  explicit TempDir(std::string_view stem = "vumo-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the directory.
  std::string operator/(std::string_view name) const;
  // Writes `contents` to `name` in the directory; returns its path.
  std::string write(std::string_view name, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view contents);

}  // namespace vumo_testing
