// Shortest round-trip digits by the free-format method of Steele and White as
// refined by Burger and Dybvig: the double v and the halfway points to its
// neighbours are held as exact ratios r/s, (r - m_minus)/s and (r + m_plus)/s
// of big integers; digits are produced one at a time until the digits so far,
// rounded, fall strictly inside (or, for an even mantissa, on) the interval
// that reads back to v.
#include "shortest_double.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "vumo/failure.h"

namespace vumo::json::detail {

using namespace std::string_view_literals;
namespace {

// An unsigned integer of up to 40 x 32 bits: enough for 2^1076 times 10,
// the largest quantity the digit loop meets.
class BigInt {
 public:
  explicit BigInt(uint64_t value) {
    limbs_[0] = static_cast<uint32_t>(value);
    limbs_[1] = static_cast<uint32_t>(value >> 32);
    size_ = limbs_[1] != 0 ? 2 : (limbs_[0] != 0 ? 1 : 0);
  }

  void shift_left(unsigned bits) {
    const unsigned words = bits / 32;
    const unsigned rest = bits % 32;
    if (size_ == 0) return;
    expect(size_ + words + 1 <= kLimbs, "big integer overflow in double formatting");
    if (rest != 0) {
      limbs_[size_] = 0;
      for (int i = size_; i > 0; --i) {
        limbs_[i] = (limbs_[i] << rest) | (limbs_[i - 1] >> (32 - rest));
      }
      limbs_[0] <<= rest;
      if (limbs_[size_] != 0) ++size_;
    }
    if (words != 0) {
      for (int i = size_ - 1; i >= 0; --i) limbs_[i + words] = limbs_[i];
      for (unsigned i = 0; i < words; ++i) limbs_[i] = 0;
      size_ += static_cast<int>(words);
    }
  }

  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < size_; ++i) {
      const uint64_t product = uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) {
      expect(size_ < kLimbs, "big integer overflow in double formatting");
      limbs_[size_++] = static_cast<uint32_t>(carry);
    }
  }

  void multiply_by_power_of_ten(int exponent) {
    for (; exponent >= 9; exponent -= 9) multiply(1000000000);
    static constexpr uint32_t kSmallPowers[] = {1,      10,      100,      1000,     10000,
                                                100000, 1000000, 10000000, 100000000};
    if (exponent > 0) multiply(kSmallPowers[exponent]);
  }

  void add(const BigInt& other) {
    const int size = size_ > other.size_ ? size_ : other.size_;
    uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const uint64_t sum = uint64_t{limb(i)} + other.limb(i) + carry;
      limbs_[i] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
    size_ = size;
    if (carry != 0) {
      expect(size_ < kLimbs, "big integer overflow in double formatting");
      limbs_[size_++] = static_cast<uint32_t>(carry);
    }
  }

  // *this -= other, for other <= *this.
  void subtract(const BigInt& other) {
    int64_t borrow = 0;
    for (int i = 0; i < size_; ++i) {
      const int64_t difference = int64_t{limbs_[i]} - other.limb(i) - borrow;
      borrow = difference < 0 ? 1 : 0;
      limbs_[i] = static_cast<uint32_t>(difference + (borrow << 32));
    }
    while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
  }

  friend int compare(const BigInt& a, const BigInt& b) {
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (int i = a.size_ - 1; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  static constexpr int kLimbs = 40;
  uint32_t limb(int i) const { return i < size_ ? limbs_[i] : 0; }

  uint32_t limbs_[kLimbs] = {};
  int size_ = 0;
};

// a + b compared with c.
int compare_sum(const BigInt& a, const BigInt& b, const BigInt& c) {
  BigInt sum = a;
  sum.add(b);
  return compare(sum, c);
}

}  // namespace

ShortestDigits shortest_digits(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  expect(biased != 0x7FF && (biased != 0 || fraction != 0) && (bits >> 63) == 0,
         "shortest_digits needs a finite positive double");

  // value = mantissa x 2^exponent.
  const uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int exponent = biased == 0 ? -1074 : biased - 1075;
  // At a power of two the gap to the next smaller double is half as wide.
  const bool narrow_below = fraction == 0 && biased > 1;
  // Round-to-even reading accepts the boundaries themselves for even mantissas.
  const bool inclusive = (mantissa & 1) == 0;

  // value = r / s; the halfway points are (r - m_minus) / s and (r + m_plus) / s.
  BigInt r(mantissa);
  BigInt s(1);
  BigInt m_plus(1);
  BigInt m_minus(1);
  if (exponent >= 0) {
    r.shift_left(static_cast<unsigned>(exponent) + (narrow_below ? 2 : 1));
    s.shift_left(narrow_below ? 2 : 1);
    m_plus.shift_left(static_cast<unsigned>(exponent) + (narrow_below ? 1 : 0));
    m_minus.shift_left(static_cast<unsigned>(exponent));
  } else {
    r.shift_left(narrow_below ? 2 : 1);
    s.shift_left(static_cast<unsigned>(-exponent) + (narrow_below ? 2 : 1));
    if (narrow_below) m_plus.shift_left(1);
  }

  // Scale by 10^-point so that the upper halfway point lies just below 1
  // (or at 1 when excluded). Start from an estimate of log10(value) from the
  // binary exponent and correct it.
  const int binary_log = exponent + 63 - std::countl_zero(mantissa);
  int point = static_cast<int>((static_cast<int64_t>(binary_log) * 78913) >> 18) + 1;
  if (point >= 0) {
    s.multiply_by_power_of_ten(point);
  } else {
    r.multiply_by_power_of_ten(-point);
    m_plus.multiply_by_power_of_ten(-point);
    m_minus.multiply_by_power_of_ten(-point);
  }
  auto upper_too_high = [&]() {
    const int c = compare_sum(r, m_plus, s);
    return inclusive ? c >= 0 : c > 0;
  };
  while (upper_too_high()) {
    s.multiply(10);
    ++point;
  }
  for (;;) {
    BigInt r10 = r;
    r10.multiply(10);
    BigInt m10 = m_plus;
    m10.multiply(10);
    const int c = compare_sum(r10, m10, s);
    if (inclusive ? c >= 0 : c > 0) break;
    r = r10;
    m_plus = m10;
    m_minus.multiply(10);
    --point;
  }

  ShortestDigits out{};
  out.point = point;
  for (;;) {
    r.multiply(10);
    m_plus.multiply(10);
    m_minus.multiply(10);
    int digit = 0;
    while (compare(r, s) >= 0) {
      r.subtract(s);
      ++digit;
    }
    const int low_cmp = compare(r, m_minus);
    const bool low = inclusive ? low_cmp <= 0 : low_cmp < 0;
    const bool high = [&] {
      const int c = compare_sum(r, m_plus, s);
      return inclusive ? c >= 0 : c > 0;
    }();
    if (low && high) {
      // Both digit and digit + 1 read back: take the closer one, the even
      // one when the value lies exactly halfway.
      BigInt twice = r;
      twice.multiply(2);
      const int c = compare(twice, s);
      if (c > 0 || (c == 0 && digit % 2 == 1)) ++digit;
    } else if (high) {
      ++digit;
    }
    expect(digit <= 9 && out.count < 17, "shortest_digits produced an impossible digit");
    out.digits[out.count++] = static_cast<char>('0' + digit);
    if (low || high) break;
  }
  return out;
}

void append_double(String& out, double value) {
  if (std::bit_cast<uint64_t>(value) >> 63) {
    out += '-';
    value = -value;
  }
  if (value == 0) {
    out += "0.0"sv;
    return;
  }
  const ShortestDigits d = shortest_digits(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  if (d.point > 0 && d.point <= 21) {
    if (d.count <= d.point) {
      out.append(digits.data(), digits.size());
      out.append(static_cast<std::size_t>(d.point - d.count), '0');
      out += ".0"sv;
    } else {
      out.append(digits.data(), static_cast<std::size_t>(d.point));
      out += '.';
      out.append(digits.data() + d.point, digits.size() - static_cast<std::size_t>(d.point));
    }
  } else if (d.point <= 0 && d.point > -6) {
    out += "0."sv;
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(digits.data(), digits.size());
  } else {
    out += digits[0];
    if (d.count > 1) {
      out += '.';
      out.append(digits.data() + 1, digits.size() - 1);
    }
    out += 'e';
    append_decimal(out, static_cast<long long>(d.point - 1));
  }
}

}  // namespace vumo::json::detail
