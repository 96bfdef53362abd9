// The properties each fuzz target holds for every input. A libFuzzer main
// and the replay test both feed bytes to these; a property that does not hold
// aborts the process (see check_support.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vumo_fuzz {

// Track text: an input that reads back is written and read again to the same
// Track; any other input is refused with the Track wording. Nothing leaks.
void check_track_text(const uint8_t* data, std::size_t size);

// Solution text: a decodable input round-trips (decode(encode(x)) == x, and
// encoding is deterministic); any other input is refused with the Solution
// wording. The input's bytes, read as little-endian item indices, round-trip
// too. Nothing leaks.
void check_solution_text(const uint8_t* data, std::size_t size);

// Challenge JSON: a record that reads back keeps the length invariants and
// reads back the same after writing; any other input is refused naming
// "struct Challenge". Nothing leaks.
void check_challenge_json(const uint8_t* data, std::size_t size);

// SolutionData JSON, in the same way, naming "struct SolutionData".
void check_solution_data_json(const uint8_t* data, std::size_t size);

// An isolated child's messages as the parent reads them (byte 0 is the size
// of the pieces, less one, the rest the stream): reading in pieces says the
// same as reading at once, fault included; solutions count only during the
// call; the best solution is valid at its value; nothing leaks.
void check_child_messages(const uint8_t* data, std::size_t size);

// How check_entry_point treats the plug-in's failure reports on standard
// error: kept, or discarded while the plug-in runs (a fuzzer contains
// thousands of failures a second).
enum class PluginReports { keep, discard };

// Loads the plug-in at `path` for check_entry_point, with a fuel budget no
// input can spend. Call once, before the first check.
void load_entry_point_plugin(const std::string& path, PluginReports reports);

// Hyperparameter text through the loaded plug-in's entry_point, handed over
// in a host buffer: the result is "This algorithm is no longer compatible."
// exactly when the plain build of the hyperparameter reader accepts the text
// (and "Panic occurred calling solve_challenge" otherwise); afterwards the
// host holds no more blocks than before and the plug-in's current-memory
// counter is lower by exactly the buffer's capacity, which the plug-in
// released. An accepted text's map also survives writing and reading back.
void check_entry_point(const uint8_t* data, std::size_t size);

}  // namespace vumo_fuzz
