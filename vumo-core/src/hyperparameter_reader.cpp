/*
 * Looks up typed hyperparameters in an optional parsed map, with defaults for absent keys and an
 * error for values of the wrong kind or out of range. Each getter goes through take, which also
 * marks the member as asked for. finish reports a member that no getter marked, so it must be
 * called after all the getters; called earlier, it would reject keys that are still to be read.
 */
#include "vumo/hyperparameter_reader.h"

#include <algorithm>

namespace vumo {
namespace {

// Strings longer than this are described by their length, not quoted.
constexpr std::size_t kQuotedStringLimit = 40;

void append_quoted_key(String& out, std::string_view key) {
  out.push_back('\'');
  out.append(key.data(), key.size());
  out.push_back('\'');
}

// What a rejected value was, short enough for an error message.
void append_description(String& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::array:
      out.append("an array");
      return;
    case json::Kind::object:
      out.append("an object");
      return;
    case json::Kind::string:
      // A string of 40 bytes is still written out; one of 41 becomes "a string of 41 bytes".
      if (value.as_string().size() > kQuotedStringLimit) {
        out.append("a string of ");
        append_decimal(out, static_cast<unsigned long long>(value.as_string().size()));
        out.append(" bytes");
        return;
      }
      break;
    default:
      break;
  }
  json::write(value, out);
}

ErrorPtr range_error(std::string_view key, std::string_view expected, const json::Value& got) {
  String message = make_string("hyperparameter ");
  append_quoted_key(message, key);
  message.append(" must be ");
  message.append(expected.data(), expected.size());
  message.append(", got ");
  append_description(message, got);
  return make_error(message);
}

template <class Integer>
String integer_range(Integer min, Integer max) {
  String text = make_string("an integer from ");
  append_decimal(text, min);
  text.append(" to ");
  append_decimal(text, max);
  return text;
}

String number_range(double min, double max) {
  String text = make_string("a number from ");
  // The bounds go through the same JSON writer as the rejected value, so both appear in one number
  // format in the message.
  json::write(json::Value(min), text);
  text.append(" to ");
  json::write(json::Value(max), text);
  return text;
}

std::string_view key_of(const json::Member& member) {
  return std::string_view(member.key.data(), member.key.size());
}

}  // namespace

// Only a pointer into the caller's optional is kept, so the map must outlive the reader and stay
// unchanged while it is in use. A null map_ stands for no map: the getters then return their
// defaults and finish succeeds.
HyperparameterReader::HyperparameterReader(const std::optional<HyperparameterMap>& map) noexcept
    : map_(map.has_value() ? &*map : nullptr) {}

const json::Value* HyperparameterReader::take(std::string_view key) {
  if (map_ == nullptr) return nullptr;
  const json::Member* first = map_->begin();
  const json::Member* last = map_->end();
  // Members are in ascending byte-wise key order, which is string_view's order.
  const json::Member* found = std::lower_bound(
      first, last, key,
      [](const json::Member& member, std::string_view wanted) { return key_of(member) < wanted; });
  // lower_bound gives the first key not less than the wanted one, which may be a different key:
  // with members "a" and "c", asking for "b" lands on "c".
  if (found == last || key_of(*found) != key) return nullptr;
  // The marks, one per member, are allocated at the first hit. The map has at least one member
  // here, so asked_ is not empty afterwards.
  if (asked_.empty()) asked_.assign(map_->size(), 0);
  asked_[static_cast<std::size_t>(found - first)] = 1;
  return &found->value;
}

Result<uint64_t> HyperparameterReader::get_u64(std::string_view key, uint64_t default_value,
                                               uint64_t min, uint64_t max) {
  const json::Value* value = take(key);
  // The default is returned as it stands, without a check against min and max.
  if (value == nullptr) return default_value;
  const std::optional<uint64_t> number = value->get_integer<uint64_t>();
  // An empty number means the value could not be read as a uint64_t; it gets the same message as
  // one outside the inclusive range.
  if (!number || *number < min || *number > max) {
    return range_error(
        key,
        integer_range(static_cast<unsigned long long>(min), static_cast<unsigned long long>(max)),
        *value);
  }
  return *number;
}

Result<int64_t> HyperparameterReader::get_i64(std::string_view key, int64_t default_value,
                                              int64_t min, int64_t max) {
  const json::Value* value = take(key);
  if (value == nullptr) return default_value;
  const std::optional<int64_t> number = value->get_integer<int64_t>();
  if (!number || *number < min || *number > max) {
    return range_error(key, integer_range(static_cast<long long>(min), static_cast<long long>(max)),
                       *value);
  }
  return *number;
}

Result<double> HyperparameterReader::get_double(std::string_view key, double default_value,
                                                double min, double max) {
  const json::Value* value = take(key);
  if (value == nullptr) return default_value;
  const std::optional<double> number = value->get_double();
  // Written as a negated "in range" test so that a NaN, for which both comparisons are false, is
  // rejected too.
  if (!number || !(*number >= min && *number <= max)) {
    return range_error(key, number_range(min, max), *value);
  }
  return *number;
}

Result<bool> HyperparameterReader::get_bool(std::string_view key, bool default_value) {
  const json::Value* value = take(key);
  if (value == nullptr) return default_value;
  if (!value->is_bool()) return range_error(key, "true or false", *value);
  return value->as_bool();
}

Status HyperparameterReader::finish() const {
  if (map_ == nullptr) return ok_status();
  std::size_t index = 0;
  for (const json::Member& member : *map_) {
    // An empty asked_ means no lookup has hit, so the first member is already unknown; testing it
    // first also keeps the index in bounds. Only the first unknown key, in the map's order, is
    // reported.
    if (asked_.empty() || asked_[index] == 0) {
      String message = make_string("unknown hyperparameter ");
      append_quoted_key(message, key_of(member));
      return make_error(message);
    }
    ++index;
  }
  return ok_status();
}

}  // namespace vumo
