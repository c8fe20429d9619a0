#include "base/text/collate.h"

#include <cmath>
#include <cstring>

#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/text/strings.h"

namespace kestrune {
namespace {

const Collation*& installed_collation() {
  static const Collation* collation = nullptr;
  return collation;
}

int sign(long long value) { return (value > 0) - (value < 0); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_digit(STR text) { return !text.empty() && is_digit(text.front()); }

// "-" or "+" before a digit.
bool signed_number(STR text, char sign_char) {
  return text.size() >= 2 && text[0] == sign_char && is_digit(text[1]);
}

// Right-justified keys: runs of digits compare as numbers, other bytes by value. `reverse`
// turns round the result of the first number, for two negative keys.
int compare_right_justified(STR left, STR right, bool reverse) {
  std::size_t i = 0;
  std::size_t j = 0;
  bool digits_compared = false;
  while (i < left.size() && j < right.size()) {
    const bool left_digit = is_digit(left[i]);
    const bool right_digit = is_digit(right[j]);
    if (left_digit && right_digit) {
      // Leading zeros are passed over, keeping the last digit of the run.
      while (i + 1 < left.size() && left[i] == '0' && is_digit(left[i + 1])) ++i;
      while (j + 1 < right.size() && right[j] == '0' && is_digit(right[j + 1])) ++j;
      std::size_t left_end = i;
      std::size_t right_end = j;
      while (left_end < left.size() && is_digit(left[left_end])) ++left_end;
      while (right_end < right.size() && is_digit(right[right_end])) ++right_end;
      int result = sign(static_cast<long long>(left_end - i) - static_cast<long long>(right_end - j));
      if (result == 0) {
        result = sign(std::memcmp(left.data() + i, right.data() + j, left_end - i));
      }
      if (reverse && !digits_compared) result = -result;
      if (result != 0) return result;
      digits_compared = true;
      i = left_end;
      j = right_end;
      continue;
    }
    if ((left_digit || right_digit) && !digits_compared) return left_digit ? -1 : 1;
    const auto a = static_cast<unsigned char>(left[i]);
    const auto b = static_cast<unsigned char>(right[j]);
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
  return sign(static_cast<long long>(left.size() - i) - static_cast<long long>(right.size() - j));
}

std::optional<double> as_number(STR key, STR other, int empty_rule, bool& is_integer, std::int32_t& integer) {
  if (key.empty()) {
    if (empty_rule == 0 || !starts_with_digit(other)) return std::nullopt;
    is_integer = true;
    integer = 0;
    return 0.0;
  }
  const ParsedNumber parsed = stfori(key);
  if (parsed.stop) return std::nullopt;
  is_integer = parsed.is_integer;
  integer = parsed.integer;
  return parsed.is_integer ? static_cast<double>(parsed.integer) : parsed.real;
}

// Two doubles whose difference has an exponent below the installation's threshold are equal.
bool nearly_equal(double left, double right) {
  std::uint64_t bits;
  const double difference = left - right;
  std::memcpy(&bits, &difference, sizeof bits);
  return static_cast<std::uint32_t>(bits >> 32 & 0x7FF00000) < settings().toosmall;
}

}  // namespace

const Collation* current_collation() { return installed_collation(); }

void set_collation(const Collation* collation) { installed_collation() = collation; }

int comp(STR left, STR right, Justify justify) {
  if (justify == Justify::left) return sign(STRcmp(left, right));
  if (left.empty() || right.empty())
    return sign(static_cast<long long>(left.size()) - static_cast<long long>(right.size()));
  if (justify == Justify::shorter_first) {
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    return sign(STRcmp(left, right));
  }
  const bool left_negative = signed_number(left, '-');
  const bool right_negative = signed_number(right, '-');
  if (left_negative != right_negative) return left_negative ? -1 : 1;
  if (left_negative) {
    left.remove_prefix(1);
    right.remove_prefix(1);
  } else {
    if (signed_number(left, '+')) left.remove_prefix(1);
    if (signed_number(right, '+')) right.remove_prefix(1);
  }
  const Collation* collation = current_collation();
  if (collation != nullptr && collation->active() && !starts_with_digit(left) && !starts_with_digit(right)) {
    return collation->collate(left, right, true);
  }
  return compare_right_justified(left, right, left_negative);
}

int compare(STR left, STR right, int mode) {
  constexpr int at_precision = 8;
  const int empty_rule = mode & ~at_precision;
  bool left_integer = false;
  bool right_integer = false;
  std::int32_t left_int = 0;
  std::int32_t right_int = 0;
  const std::optional<double> a = as_number(left, right, empty_rule, left_integer, left_int);
  const std::optional<double> b =
      a ? as_number(right, left, empty_rule, right_integer, right_int) : std::nullopt;
  if (!a || !b) return sign(STRcmp(left, right));
  if (left_integer && right_integer) return sign(static_cast<long long>(left_int) - right_int);
  if ((mode & at_precision) != 0) {
    const int precision = settings().precision;
    if (dtoa(*a, precision) == dtoa(*b, precision)) return 0;
  } else if (nearly_equal(*a, *b)) {
    return 0;
  }
  if (*a > *b) return 1;
  if (*a < *b) return -1;
  return 0;  // unordered
}

int compound_key_compare(STR left, STR right, int parts, std::uint64_t order) {
  for (int part = 0; part < parts; ++part) {
    const std::size_t left_end = std::min(left.find(mark::text), left.size());
    const std::size_t right_end = std::min(right.find(mark::text), right.size());
    const STR a = left.substr(0, left_end);
    const STR b = right.substr(0, right_end);
    const unsigned shift = 2 * static_cast<unsigned>(part);
    const unsigned rule = shift < 64 ? static_cast<unsigned>(order >> shift & 3) : 0;
    int result = rule % 2 == 0 ? comp(a, b, Justify::left) : compare(a, b, 0);
    if (rule >= 2) result = -result;
    if (result != 0) return result;
    const bool left_more = left_end < left.size();
    const bool right_more = right_end < right.size();
    if (part + 1 == parts || (!left_more && !right_more)) return 0;
    if (left_more != right_more) return left_more ? 1 : -1;
    left.remove_prefix(left_end + 1);
    right.remove_prefix(right_end + 1);
  }
  return 0;
}

}  // namespace kestrune
