#include "vumo-challenges/src/knapsack/challenge_json_typed.h"

#include <cstdint>
#include <limits>
#include <type_traits>

namespace vumo_challenges::knapsack {
namespace {

// The fields in the order of the record; a bit each in the set of those seen.
enum Field : unsigned { kSeed, kNumItems, kWeights, kValues, kPairValues, kMaxWeight, kFieldCount };
constexpr std::string_view kFieldNames[kFieldCount] = {"seed",   "num_items",   "weights",
                                                       "values", "pair_values", "max_weight"};
constexpr unsigned kAllFields = (1u << kFieldCount) - 1;

// One pass over the text. Every read returns false at the first byte it does
// not take, and the whole text is then left to the general reader.
class TypedReader {
 public:
  explicit TypedReader(std::string_view text) : text_(text.data()), size_(text.size()) {}

  std::optional<Challenge> read() {
    Challenge challenge;
    skip_whitespace();
    if (!take('{')) return std::nullopt;
    unsigned seen = 0;
    do {
      skip_whitespace();
      std::string_view key;
      if (!read_plain_string(key)) return std::nullopt;
      const unsigned field = field_of(key);
      if (field == kFieldCount || (seen & (1u << field)) != 0) return std::nullopt;
      seen |= 1u << field;
      skip_whitespace();
      if (!take(':')) return std::nullopt;
      skip_whitespace();
      if (!read_field(field, challenge)) return std::nullopt;
      skip_whitespace();
    } while (take(','));
    if (!take('}') || seen != kAllFields) return std::nullopt;
    skip_whitespace();
    if (pos_ != size_) return std::nullopt;
    return challenge;
  }

 private:
  bool at_end() const { return pos_ == size_; }
  unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }
  bool at(char c) const { return !at_end() && text_[pos_] == c; }
  bool at_digit() const { return !at_end() && byte() >= '0' && byte() <= '9'; }

  bool take(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }

  void skip_whitespace() {
    while (!at_end() && (byte() == ' ' || byte() == '\n' || byte() == '\r' || byte() == '\t')) {
      ++pos_;
    }
  }

  static unsigned field_of(std::string_view key) {
    for (unsigned field = 0; field < kFieldCount; ++field) {
      if (key == kFieldNames[field]) return field;
    }
    return kFieldCount;
  }

  bool read_field(unsigned field, Challenge& challenge) {
    switch (field) {
      case kSeed:
        return read_seed(challenge.seed);
      case kNumItems:
        if (!read_integer(challenge.num_items)) return false;
        num_items_ = challenge.num_items;
        return true;
      case kWeights:
        return read_integers(challenge.weights);
      case kValues:
        return read_integers(challenge.values);
      case kPairValues:
        return read_rows(challenge.pair_values);
      case kMaxWeight:
        return read_integer(challenge.max_weight);
    }
    return false;
  }

  // A string of printable ASCII without escapes, as a view into the text.
  bool read_plain_string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    while (!at_end() && byte() != '"') {
      if (byte() < 0x20 || byte() >= 0x7F || byte() == '\\') return false;
      ++pos_;
    }
    if (!take('"')) return false;
    out = std::string_view(text_ + start, pos_ - start - 1);
    return true;
  }

  bool read_seed(Seed& seed) {
    std::string_view hex;
    if (!read_plain_string(hex)) return false;
    vumo::Result<Seed> read = read_seed_hex(hex);
    if (!read) return false;
    seed = read.value();
    return true;
  }

  // An integer of type T: an optional '-' (signed types only), then digits
  // with no leading zero, no fraction and no exponent, within T's range.
  template <class T>
  bool read_integer(T& out) {
    const bool negative = std::is_signed_v<T> && take('-');
    if (!at_digit()) return false;
    // The largest magnitude T holds with this sign.
    const uint64_t limit = negative
                               ? uint64_t{0} - static_cast<uint64_t>(std::numeric_limits<T>::min())
                               : static_cast<uint64_t>(std::numeric_limits<T>::max());
    uint64_t magnitude = 0;
    if (byte() == '0') {
      ++pos_;
      if (at_digit()) return false;
    } else {
      while (at_digit()) {
        const uint64_t digit = byte() - '0';
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        ++pos_;
      }
    }
    if (at('.') || at('e') || at('E')) return false;
    if constexpr (std::is_signed_v<T>) {
      out = negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
    } else {
      out = static_cast<T>(magnitude);
    }
    return true;
  }

  // Room for the entries a sequence is likely to have: num_items when it
  // came first (as the writer puts it), but never more than the rest of the
  // text can hold at `bytes_each` bytes an entry, whatever num_items claims.
  std::size_t expected_entries(std::size_t bytes_each) const {
    const uint64_t fit = (size_ - pos_) / bytes_each + 1;
    return static_cast<std::size_t>(num_items_ < fit ? num_items_ : fit);
  }

  // A JSON array read by `read_entry` into `out`; `bytes_each` is the least
  // text an entry takes with its comma.
  template <class Entry, class ReadEntry>
  bool read_array(vumo::Vector<Entry>& out, std::size_t bytes_each, ReadEntry read_entry) {
    if (!take('[')) return false;
    skip_whitespace();
    if (take(']')) return true;
    out.reserve(expected_entries(bytes_each));
    do {
      skip_whitespace();
      Entry entry{};
      if (!read_entry(entry)) return false;
      out.push_back(std::move(entry));
      skip_whitespace();
    } while (take(','));
    return take(']');
  }

  template <class T>
  bool read_integers(vumo::Vector<T>& out) {
    return read_array(out, 2, [this](T& number) { return read_integer(number); });  // "0,"
  }

  bool read_rows(vumo::Vector<vumo::Vector<int32_t>>& rows) {
    return read_array(rows, 3,
                      [this](vumo::Vector<int32_t>& row) { return read_integers(row); });  // "[],"
  }

  const char* text_;
  std::size_t size_;
  std::size_t pos_ = 0;
  uint64_t num_items_ = 0;  // once read: a hint for the room sequences take
};

}  // namespace

std::optional<Challenge> read_typed_challenge_json(std::string_view text) {
  return TypedReader(text).read();
}

}  // namespace vumo_challenges::knapsack
