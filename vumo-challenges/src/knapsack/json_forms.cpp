// The structured (JSON) forms of Challenge and SolutionData: objects keyed by
// the records' field names. Every reading error names the record it expected
// ("struct Challenge", "struct SolutionData"); unknown keys are reported
// against the "field identifier" the record accepts.
//
// The Challenge is written by hand, and read straight into the record when
// its text has the plain shape the writer gives (challenge_json_typed.h),
// rather than through a json::Value tree: a large instance has n² pair
// values, and a tree of that many values would take many times the memory of
// the text.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

#include "vumo-challenges/src/knapsack/challenge_json_typed.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/json.h"
#include "vumo/message.h"

namespace vumo_challenges::knapsack {
namespace {

namespace json = vumo::json;

// The order matters: check_fields fills its array in this order and read_challenge_json unpacks
// that array by position, so a field added or moved here must be added or moved in that unpacking
// too.
constexpr std::string_view kChallengeFields[] = {"seed",   "num_items",   "weights",
                                                 "values", "pair_values", "max_weight"};
constexpr std::string_view kSolutionDataFields[] = {"items"};

// One record's reading context: its expected-input wording and field names.
struct Form {
  std::string_view name;
  const std::string_view* fields;
  std::size_t field_count;
};

constexpr Form kChallengeForm{"struct Challenge", kChallengeFields, std::size(kChallengeFields)};
constexpr Form kSolutionDataForm{"struct SolutionData", kSolutionDataFields,
                                 std::size(kSolutionDataFields)};

// What a value is, for "invalid type" messages.
void append_found(vumo::String& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null:
      out.append("null");
      return;
    case json::Kind::boolean:
      out.append(value.as_bool() ? "boolean `true`" : "boolean `false`");
      return;
    case json::Kind::unsigned_integer:
      out.append("integer `");
      vumo::append_decimal(out, static_cast<unsigned long long>(value.as_unsigned()));
      out.append("`");
      return;
    case json::Kind::signed_integer:
      out.append("integer `");
      vumo::append_decimal(out, static_cast<long long>(value.as_signed()));
      out.append("`");
      return;
    case json::Kind::floating:
      out.append("floating point number");
      return;
    case json::Kind::string:
      out.append("string");
      return;
    case json::Kind::array:
      out.append("array");
      return;
    case json::Kind::object:
      out.append("object");
      return;
  }
}

// Where in the record a value sits: `field`, `field`[i] or `field`[i][j].
struct Path {
  std::string_view field;
  // `inner` carries meaning only together with `index`. The first is the place in the field's own
  // array, the second the place within that row.
  std::optional<std::size_t> index{};
  std::optional<std::size_t> inner{};

  // Positions that are unset are skipped, so {"weights"} gives `weights`, while {"pair_values", 3}
  // with `inner` 5 gives `pair_values`[3][5].
  void append_to(vumo::String& out) const {
    out.append("`");
    out.append(field);
    out.append("`");
    for (const auto& at : {index, inner}) {
      if (!at) continue;
      out.append("[");
      vumo::append_decimal(out, static_cast<unsigned long long>(*at));
      out.append("]");
    }
  }
};

// Builds the one sentence shared by the type and range errors, for example: invalid type: string
// at `weights`[2], expected an unsigned 32-bit integer in struct Challenge.
vumo::ErrorPtr bad_value(const Form& form, std::string_view problem, const json::Value& found,
                         const Path& path, std::string_view expected) {
  vumo::String what;
  append_found(what, found);
  vumo::String where;
  path.append_to(where);
  return vumo::join_error(
      {problem, ": ", what, " at ", where, ", expected ", expected, " in ", form.name});
}

// Only the three integer types the records use have a branch. A field of another integer type
// needs its own branch here and in array_name.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, uint64_t>) return "an unsigned 64-bit integer";
  if constexpr (std::is_same_v<T, uint32_t>) return "an unsigned 32-bit integer";
  if constexpr (std::is_same_v<T, int32_t>) return "a signed 32-bit integer";
}

template <class T>
constexpr std::string_view array_name() {
  if constexpr (std::is_same_v<T, uint64_t>) return "an array of unsigned 64-bit integers";
  if constexpr (std::is_same_v<T, uint32_t>) return "an array of unsigned 32-bit integers";
  if constexpr (std::is_same_v<T, int32_t>) return "an array of signed 32-bit integers";
}

template <class T>
vumo::Result<T> read_integer(const Form& form, const json::Value& value, const Path& path) {
  if (const std::optional<T> number = value.get_integer<T>()) return *number;
  // An integer that T cannot hold is an invalid value, and anything that is not an integer is an
  // invalid type. In `weights`, 4294967296 is the first case and the string "7" the second.
  const std::string_view problem = value.is_integer() ? "invalid value" : "invalid type";
  return bad_value(form, problem, value, path, integer_name<T>());
}

// Reads one flat array and stops at the first element that does not fit T. An empty array gives an
// empty vector; whether the length is right is left to checked_challenge, which sees all the
// fields together.
template <class T>
vumo::Result<vumo::Vector<T>> read_integers(const Form& form, const json::Value& value, Path path) {
  if (!value.is_array()) {
    return bad_value(form, "invalid type", value, path, array_name<T>());
  }
  const json::Array& items = value.as_array();
  vumo::Vector<T> numbers;
  numbers.reserve(items.size());
  // The choice in the loop tests `path`, which stays as the caller gave it. Testing `at` would go
  // wrong from the second element on, because the first has already set its index. Element 2 of
  // `weights` is thus reported as `weights`[2], and element 2 of row 3 of `pair_values` as
  // `pair_values`[3][2].
  Path at = path;
  for (std::size_t i = 0; i < items.size(); ++i) {
    (path.index ? at.inner : at.index) = i;
    vumo::Result<T> number = read_integer<T>(form, items[i], at);
    if (!number) return std::move(number).error();
    numbers.push_back(number.value());
  }
  return numbers;
}

// The object's members checked against the form: no unknown field, every
// field present. Returns the fields' values in the form's order.
template <std::size_t N>
vumo::Status check_fields(const Form& form, const json::Value& document,
                          const json::Value* (&found)[N]) {
  if (!document.is_object()) {
    vumo::String what;
    append_found(what, document);
    return vumo::join_error({"invalid type: ", what, ", expected ", form.name});
  }
  const json::Object& object = document.as_object();
  // Unknown keys are looked for before missing ones, so a misspelt field name is reported as the
  // unknown key itself rather than as the absence of the right one.
  for (const json::Member& member : object) {
    bool known = false;
    for (std::size_t f = 0; f < form.field_count; ++f)
      known = known || member.key == form.fields[f];
    if (known) continue;
    vumo::String message = vumo::make_string("unknown field `");
    message.append(member.key);
    message.append("`, expected field identifier ");
    for (std::size_t f = 0; f < form.field_count; ++f) {
      // The last name is joined with "or" and the others with commas. A form with a single field,
      // such as SolutionData, gets no separator at all.
      if (f != 0) message.append(f + 1 == form.field_count ? " or " : ", ");
      message.append("`");
      message.append(form.fields[f]);
      message.append("`");
    }
    message.append(" of ");
    message.append(form.name);
    return vumo::make_error(message);
  }
  // N is the size of the caller's array and has to equal the form's field_count: a larger N would
  // read past the table of names, a smaller one would leave fields unchecked. After an error the
  // remaining entries of `found` are unset, so callers must return before using them.
  for (std::size_t f = 0; f < N; ++f) {
    found[f] = object.find(form.fields[f]);
    if (found[f] == nullptr) {
      return vumo::join_error({"missing field `", form.fields[f], "`, expected ", form.name});
    }
  }
  return vumo::ok_status();
}

// Turns a syntax error into a message that also names the expected record. The parsed value is
// handed over by move, since it may be large.
vumo::Result<json::Value> parse_document(const Form& form, std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    return vumo::join_error(
        {"invalid JSON: ", parsed.error().describe(), ", expected ", form.name});
  }
  return std::move(parsed).value();
}

void append_integers(vumo::String& out, const auto& numbers) {
  out.push_back('[');
  bool first = true;
  for (const auto number : numbers) {
    if (!first) out.push_back(',');
    first = false;
    // Signed numbers are widened as signed. Sent through the other branch, a pair value of -5
    // would be written as 18446744073709551611.
    if constexpr (std::is_signed_v<std::remove_cvref_t<decltype(number)>>) {
      vumo::append_decimal(out, static_cast<long long>(number));
    } else {
      vumo::append_decimal(out, static_cast<unsigned long long>(number));
    }
  }
  out.push_back(']');
}

}  // namespace

vumo::Result<Challenge> read_challenge_json(std::string_view text) {
  // The plain shape the writer gives is read straight into the record; any
  // other text, well-formed or not, is read through a JSON value, which
  // names whatever is wrong. Both hand the fields to the one length check.
  if (std::optional<Challenge> typed = read_typed_challenge_json(text)) {
    return checked_challenge(std::move(*typed));
  }
  const Form& form = kChallengeForm;
  vumo::Result<json::Value> document = parse_document(form, text);
  if (!document) return std::move(document).error();
  // These pointers lead into `document`, which therefore has to stay alive and unmoved until the
  // last field is read.
  const json::Value* field[6];
  if (vumo::Status fields = check_fields(form, document.value(), field); !fields) {
    return std::move(fields).error();
  }
  const auto& [seed_value, num_items_value, weights_value, values_value, pair_values_value,
               max_weight_value] = field;

  // From here the fields are read in a fixed order, the single values before the arrays, whatever
  // their order in the text. With several bad fields the first in this order is reported, and a
  // bad seed or number is found before any array is copied.
  Challenge challenge;
  if (!seed_value->is_string()) {
    return bad_value(form, "invalid type", *seed_value, {"seed"}, "64 hexadecimal digits");
  }
  vumo::Result<Seed> seed = read_seed_hex(seed_value->as_string());
  if (!seed) {
    // read_seed_hex knows nothing of JSON, so the field and the record are added to its message
    // here.
    return vumo::join_error(
        {"invalid value at `seed`: ", seed.error().message(), " in ", form.name});
  }
  challenge.seed = seed.value();

  vumo::Result<uint64_t> num_items = read_integer<uint64_t>(form, *num_items_value, {"num_items"});
  if (!num_items) return std::move(num_items).error();
  challenge.num_items = num_items.value();

  vumo::Result<uint32_t> max_weight =
      read_integer<uint32_t>(form, *max_weight_value, {"max_weight"});
  if (!max_weight) return std::move(max_weight).error();
  challenge.max_weight = max_weight.value();

  auto weights = read_integers<uint32_t>(form, *weights_value, {"weights"});
  if (!weights) return std::move(weights).error();
  challenge.weights = std::move(weights).value();

  auto values = read_integers<uint32_t>(form, *values_value, {"values"});
  if (!values) return std::move(values).error();
  challenge.values = std::move(values).value();

  // read_integers handles flat arrays only, so the outer array is checked and walked here, and
  // each row is read with its own number already in the path.
  if (!pair_values_value->is_array()) {
    return bad_value(form, "invalid type", *pair_values_value, {"pair_values"},
                     "an array of arrays of signed 32-bit integers");
  }
  const json::Array& rows = pair_values_value->as_array();
  challenge.pair_values.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto row = read_integers<int32_t>(form, rows[i], {"pair_values", i});
    if (!row) return std::move(row).error();
    challenge.pair_values.push_back(std::move(row).value());
  }
  // Until this call the rows may differ in length and num_items may disagree with the arrays;
  // nothing above compares them.
  return checked_challenge(std::move(challenge));
}

// Writes the fields in the order of kChallengeFields, without whitespace. The seed needs no
// escaping because it is hexadecimal digits only. Keep to the plain shape described in
// challenge_json_typed.h: text outside it is still read, but through a JSON value with its much
// larger memory use. Lengths are not checked here, so a challenge with inconsistent lengths is
// written as it stands and refused on reading.
vumo::String write_challenge_json(const Challenge& challenge) {
  vumo::String out = vumo::make_string("{\"seed\":\"");
  out.append(write_seed_hex(challenge.seed));
  out.append("\",\"num_items\":");
  vumo::append_decimal(out, static_cast<unsigned long long>(challenge.num_items));
  out.append(",\"weights\":");
  append_integers(out, challenge.weights);
  out.append(",\"values\":");
  append_integers(out, challenge.values);
  out.append(",\"pair_values\":[");
  // Each row is written at its own length, and no rows at all give an empty array.
  for (std::size_t i = 0; i < challenge.pair_values.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_integers(out, challenge.pair_values[i]);
  }
  out.append("],\"max_weight\":");
  vumo::append_decimal(out, static_cast<unsigned long long>(challenge.max_weight));
  out.push_back('}');
  return out;
}

// Goes through a JSON value every time, as the text holds just one list of indices rather than n²
// numbers. Repeated or out-of-range indices pass here and are rejected by evaluate_total_value.
vumo::Result<SolutionData> read_solution_data_json(std::string_view text) {
  const Form& form = kSolutionDataForm;
  vumo::Result<json::Value> document = parse_document(form, text);
  if (!document) return std::move(document).error();
  const json::Value* field[1];
  if (vumo::Status fields = check_fields(form, document.value(), field); !fields) {
    return std::move(fields).error();
  }
  auto items = read_integers<uint64_t>(form, *field[0], {"items"});
  if (!items) return std::move(items).error();
  return SolutionData{std::move(items).value()};
}

// An empty selection is written as {"items":[]}, which read_solution_data_json accepts.
vumo::String write_solution_data_json(const SolutionData& data) {
  vumo::String out = vumo::make_string("{\"items\":");
  append_integers(out, data.items);
  out.push_back('}');
  return out;
}

}  // namespace vumo_challenges::knapsack
