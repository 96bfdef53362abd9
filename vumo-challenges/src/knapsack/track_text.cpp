// The Track text form: "num_items=N,density=D". Both keys appear exactly
// once, in either order; values are plain decimal digits that fit the field
// (u64 for num_items, u32 for density); no whitespace. A density above 100
// is accepted here: it is generation that refuses it.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/message.h"

namespace vumo_challenges::knapsack {
namespace {

// Starts with a comma because track_error appends it straight after the specific complaint.
constexpr std::string_view kExpected = ", expected a string of the form 'key=value,key=value'";

template <class... Pieces>
vumo::ErrorPtr track_error(const Pieces&... pieces) {
  return vumo::join_error({"invalid track: ", pieces..., kExpected});
}

// string_view::find would call the C library's memchr, outside the meter.
std::size_t find_char(std::string_view text, char c, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

// The digit loop leaves no sign, space or trailing text for from_chars to judge, so what remains
// for it to refuse is a number too large for T. Leading zeros pass: "007" reads as 7.
template <class T>
bool parse_decimal(std::string_view text, T& out) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

vumo::Result<Track> read_track(std::string_view text) {
  if (text.empty()) return track_error("empty text");
  Track track;
  bool seen_num_items = false;
  bool seen_density = false;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing comma is refused: in "num_items=5," the
  // comma is at 11, start becomes 12, and the empty pair has no '='. Without a trailing comma
  // start ends at size + 1 and the loop stops.
  while (start <= text.size()) {
    std::size_t comma = find_char(text, ',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view pair = text.substr(start, comma - start);
    start = comma + 1;

    // Only the first '=' splits the pair, so "density=2=5" has the value "2=5", which
    // parse_decimal refuses.
    const std::size_t equals = find_char(pair, '=');
    if (equals == std::string_view::npos) {
      return track_error("`", pair, "` is not a key=value pair");
    }
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (key == "num_items") {
      // A repeated key is refused even when both values agree.
      if (seen_num_items) return track_error("key `num_items` is given more than once");
      seen_num_items = true;
      // The type of the field sets the range, so the bounds spelled out in the two messages must
      // change with the fields of Track.
      if (!parse_decimal(value, track.num_items)) {
        return track_error("value `", value, "` of key `num_items` is not a number from 0 to ",
                           "18446744073709551615");
      }
    } else if (key == "density") {
      if (seen_density) return track_error("key `density` is given more than once");
      seen_density = true;
      if (!parse_decimal(value, track.density)) {
        return track_error("value `", value,
                           "` of key `density` is not a number from 0 to 4294967295");
      }
    } else {
      return track_error("unknown key `", key, "` (the keys are num_items and density)");
    }
  }
  if (!seen_num_items) return track_error("missing key `num_items`");
  if (!seen_density) return track_error("missing key `density`");
  return track;
}

// Track{37, 50} becomes "num_items=37,density=50", which read_track accepts.
vumo::String write_track(const Track& track) {
  vumo::String text = vumo::make_string("num_items=");
  vumo::append_decimal(text, static_cast<unsigned long long>(track.num_items));
  text.append(",density=");
  vumo::append_decimal(text, static_cast<unsigned long long>(track.density));
  return text;
}

}  // namespace vumo_challenges::knapsack
