#include "sort/item_order.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/text_locale.h"
#include "base/text/strings.h"
#include "nls/session/collate.h"

namespace kestrune {
namespace {

SortLocaleHook*& installed_hook() {
  static SortLocaleHook* hook = nullptr;
  return hook;
}

int sign(long long value) { return (value > 0) - (value < 0); }

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

bool ends_key(char c) { return static_cast<unsigned char>(c) >= 0xFE; }

// A key of an item: its bytes up to the first byte 0xFE or above, and whether that byte is the
// field mark that ends a whole key.
struct KeyView {
  STR text;
  bool whole = false;
};

// The key that starts at `at`; `at` moves past its field mark. After the 0xFF that ends the keys
// every further key is empty.
inline KeyView next_key(STR item, std::size_t& at) {
  const std::size_t start = at;
  const char* const bytes = item.data();
  const std::size_t size = item.size();
  while (at < size && !ends_key(bytes[at])) ++at;
  KeyView key{item.substr(start, at - start), at < item.size() && item[at] == mark::field};
  if (key.whole) ++at;
  return key;
}

// The rest of a right-justified key after the other one ended: equal when it is only a
// fraction of zeros.
bool only_fraction_zeros(STR rest, bool in_fraction, STR decimal_mark) {
  if (!in_fraction) {
    if (!rest.starts_with(decimal_mark)) return false;
    rest.remove_prefix(decimal_mark.size());
  }
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == '0'; });
}

int compare_magnitudes(STR a, STR b, STR decimal_mark) {
  while (a.size() >= 2 && a[0] == '0' && is_digit(a[1])) a.remove_prefix(1);
  while (b.size() >= 2 && b[0] == '0' && is_digit(b[1])) b.remove_prefix(1);
  const auto digits = [](STR text) {
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n])) ++n;
    return n;
  };
  const std::size_t integer = digits(a);
  if (integer != digits(b)) return integer < digits(b) ? -1 : 1;
  if (const int c = std::memcmp(a.data(), b.data(), integer); c != 0) return sign(c);
  bool in_fraction = false;
  for (std::size_t i = integer;;) {
    if (i == a.size() && i == b.size()) return 0;
    if (i == a.size()) return only_fraction_zeros(b.substr(i), in_fraction, decimal_mark) ? 0 : -1;
    if (i == b.size()) return only_fraction_zeros(a.substr(i), in_fraction, decimal_mark) ? 0 : 1;
    if (!in_fraction && a.substr(i).starts_with(decimal_mark) && b.substr(i).starts_with(decimal_mark)) {
      in_fraction = true;
      i += decimal_mark.size();
      continue;
    }
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
  }
}

// The value of a key of at most nine digits, with an optional leading "-": a number that the
// general parse would read as the same integer.
inline std::optional<std::int32_t> short_integer(STR key) {
  const bool negative = !key.empty() && key[0] == '-';
  if (negative) key.remove_prefix(1);
  if (key.empty() || key.size() > 9) return std::nullopt;
  std::int32_t value = 0;
  for (const char c : key) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool signed_by(STR key, char sign_char) { return key.size() >= 2 && key[0] == sign_char && is_digit(key[1]); }

STR current_decimal_mark() {
  if (TextLocale* locale = text_locale())
    if (std::optional<STR> point = locale->decimal_point(); point && !point->empty()) return *point;
  return ".";
}

// Right-justified keys under a collation that covers them, else by number.
int compare_right(STR a, STR b, const Collation* collation, STR decimal_mark) {
  if (collation != nullptr && collation->active()) return comp(a, b, Justify::right);
  return compare_right_keys(a, b, decimal_mark);
}

// The locale's sort hook, when armed, decides first.
std::optional<int> offer_to_hook(SortLocaleHook* hook, STR a, STR b) {
  if (hook == nullptr || !hook->armed()) return std::nullopt;
  const SortHookAnswer answer = hook->compare(a, b);
  if (answer.status == -1) return std::nullopt;
  if (answer.status == 0) return answer.result;
  warning(msg::locale_compare_failed, answer.status);
  return -1;
}

// Whether left-justified keys compare by their bytes: without a collation, or under the
// locale's own while the locale collates nothing, where it is byte order.
bool compares_bytes(const Collation* collation) {
  return collation == nullptr || (collation == &locale_collation() && !locale_collation_active());
}

}  // namespace

void set_sort_locale_hook(SortLocaleHook* hook) { installed_hook() = hook; }

int compare_right_keys(STR a, STR b, STR decimal_mark) {
  const bool a_negative = signed_by(a, '-');
  const bool b_negative = signed_by(b, '-');
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  if (a_negative) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  } else {
    if (signed_by(a, '+')) a.remove_prefix(1);
    if (signed_by(b, '+')) b.remove_prefix(1);
  }
  const int magnitude = compare_magnitudes(a, b, decimal_mark);
  return a_negative ? -magnitude : magnitude;
}

int compare_single(STR a, STR b, bool right) {
  if (std::optional<int> decided = offer_to_hook(installed_hook(), a, b)) return *decided;
  const Collation* collation = current_collation();
  if (right) {
    std::size_t at = 0;
    const STR a_key = next_key(a, at).text;
    at = 0;
    const STR b_key = next_key(b, at).text;
    return compare_right(a_key, b_key, collation, current_decimal_mark());
  }
  if (a.empty() || b.empty())
    return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
  if (collation != nullptr) return sign(collation->compare(a, b, 0));
  return sign(STRcmp(a, b));
}

ItemOrder ItemOrder::current() {
  std::vector<Key> keys(static_cast<std::size_t>(std::max(srtkey, 0)));
  const auto setting = [](const std::vector<std::int32_t>& table, std::size_t i, std::int32_t missing) {
    return i < table.size() ? table[i] : missing;
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Key& key = keys[i];
    key.ascending = setting(Qdir, i, 1) != 0;
    const std::int32_t just = setting(Qjust, i, sort_just::right);
    const std::int32_t type = setting(Qcomptype, i, sort_compare::justified);
    if (type == sort_compare::key_order) {
      key.rule = Rule::key_order;
      key.justify = just == sort_just::right           ? Justify::right
                    : just == sort_just::shorter_first ? Justify::shorter_first
                                                       : Justify::left;
    } else if (type == sort_compare::compound) {
      key.rule = Rule::compound;
      if (i < Qcompound.size()) key.compound = Qcompound[i];
    } else if (just != sort_just::right) {
      key.rule = Rule::left;
    } else {
      key.rule = type == sort_compare::typed ? Rule::typed : Rule::right;
    }
  }
  return ItemOrder(std::move(keys));
}

ItemOrder::ItemOrder(std::vector<Key> keys)
    : keys_(std::move(keys)),
      collation_(current_collation()),
      hook_(installed_hook()),
      decimal_mark_(current_decimal_mark()),
      left_by_bytes_(compares_bytes(collation_)) {}

int ItemOrder::compare_key(const Key& key, STR a, bool a_whole, STR b, bool b_whole) const {
  switch (key.rule) {
    case Rule::typed:
      if (a_whole && b_whole) {
        // Plain integers, the usual keys, are compared without the general number parse.
        if (const std::optional<std::int32_t> x = short_integer(a))
          if (const std::optional<std::int32_t> y = short_integer(b)) return (*x > *y) - (*x < *y);
        return kestrune::compare(a, b, 0);
      }
      return compare_right(a, b, collation_, decimal_mark_);
    case Rule::right: return compare_right(a, b, collation_, decimal_mark_);
    case Rule::left:
      if (!left_by_bytes_) return sign(collation_->compare(a, b, 0));
      if (const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())); c != 0) return sign(c);
      return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
    case Rule::key_order: return comp(a, b, key.justify);
    case Rule::compound: return compound_key_compare(a, b, key.compound.parts, key.compound.order);
  }
  return 0;
}

bool ItemOrder::has_prefixes() const {
  if (hook_ != nullptr || keys_.empty()) return false;
  const Rule rule = keys_.front().rule;
  return (rule == Rule::left && left_by_bytes_) || rule == Rule::typed;
}

ItemOrder::Prefix ItemOrder::prefix_of(STR item) const {
  std::size_t at = 0;
  const KeyView key = next_key(item, at);
  Prefix prefix;
  if (keys_.front().rule == Rule::typed) {
    // Only a whole key that is a short integer: any other typed key is left to `compare`.
    if (!key.whole) return prefix;
    const std::optional<std::int32_t> value = short_integer(key.text);
    if (!value) return prefix;
    prefix.value = static_cast<std::uint64_t>(static_cast<std::int64_t>(*value) - INT32_MIN);
    prefix.valid = true;
    return prefix;
  }
  // The first eight bytes, the first one highest; a shorter key is padded with zeros, so a tie
  // of prefixes leaves the rest, and the lengths, to `compare`.
  for (std::size_t i = 0; i < 8 && i < key.text.size(); ++i)
    prefix.value |= static_cast<std::uint64_t>(static_cast<unsigned char>(key.text[i])) << (56 - 8 * i);
  prefix.valid = true;
  return prefix;
}

bool ItemOrder::portable() const {
  if (collation_ != nullptr || hook_ != nullptr || decimal_mark_ != ".") return false;
  for (const Key& key : keys_)
    if (key.rule == Rule::compound) return false;
  return true;
}

int ItemOrder::compare(STR a, STR b) const {
  if (hook_ != nullptr)
    if (std::optional<int> decided = offer_to_hook(hook_, a, b)) return *decided;
  std::size_t a_at = 0;
  std::size_t b_at = 0;
  for (const Key& key : keys_) {
    const KeyView x = next_key(a, a_at);
    const KeyView y = next_key(b, b_at);
    const int result = compare_key(key, x.text, x.whole, y.text, y.whole);
    if (result != 0) return key.ascending ? result : -result;
  }
  return 0;
}

}  // namespace kestrune
