// The results file of a sweep: JSON Lines, one record (a JSON object) a line,
// appended whole and never rewritten in place, so a sweep killed at any
// moment leaves every record it finished intact. A torn last line (no line
// feed: the machine stopped inside a write) is not a record; it is dropped,
// and a writer cuts it off before appending.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vumo/json.h"

namespace vumo_sweep {

inline constexpr char kResultsFileName[] = "results.jsonl";

std::string results_path(const std::string& folder);

// Calls `visit` with each record of the file at `path` in file order and its
// 1-based line number; a missing file has none. A line that is not a JSON
// object is a UsageError naming the file and line. Returns the number of
// bytes of a torn last line (0 when the file ends with a line feed).
uint64_t for_each_record(
    const std::string& path,
    const std::function<void(vumo::json::Value& record, uint64_t line)>& visit);

// The keys recorded in the file.
std::unordered_set<std::string> recorded_keys(const std::string& path);

// The text of a string member, or empty when absent or of another kind.
std::string string_member(const vumo::json::Value& record, std::string_view name);

// Appends records to a results file.
class ResultsWriter {
 public:
  // Opens `path` for appending (creating it), first cutting off a torn last
  // line. A file that cannot be opened is a UsageError.
  explicit ResultsWriter(const std::string& path);
  ~ResultsWriter();
  ResultsWriter(const ResultsWriter&) = delete;
  ResultsWriter& operator=(const ResultsWriter&) = delete;

  // Writes `record` and a line feed with one write(2) call (looping only on a
  // short write), so the record is in the file when this returns, whatever
  // happens to this process afterwards. Not synchronised: one writer thread.
  void append(const vumo::json::Value& record);

 private:
  std::string path_;
  int fd_ = -1;
};

// Writes `text` to `path` whole: a temporary file beside it, then a rename,
// so readers see the old file or the new one, never a part.
void write_file_atomically(const std::string& path, const std::string& text);

// Creates `folder` and its missing parents.
void make_folders(const std::string& folder);

}  // namespace vumo_sweep
