#include "nls/session/collate.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/text/strings.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "nls/text.h"

namespace kestrune {
namespace {

int sign(std::int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Entries of four-digit hexadecimal code points, parted by value marks (code points of one entry
/// by subvalue marks), as internal text.
std::vector<std::string> code_point_list(STR text) {
  std::vector<std::string> entries;
  if (text.empty()) return {};
  for (const STR entry : split_at(text, mark::value)) {
    std::string internal;
    for (const STR group : split_at(entry, mark::subvalue)) {
      if (group.size() != 4) continue;
      std::string digits(group);
      char encoded[8];
      std::memcpy(encoded, digits.data(), 4);
      const int length = UTFcompose(encoded, 4);
      internal.append(encoded, static_cast<std::size_t>(length));
    }
    entries.push_back(std::move(internal));
  }
  return entries;
}

bool is_zero(const std::vector<STR>& strings, int n) {
  const std::size_t k = static_cast<std::size_t>(n - 2);
  return k < strings.size() && strings[k] == "0";
}

STR nth(const std::vector<STR>& strings, int n) {
  const std::size_t k = static_cast<std::size_t>(n - 2);
  return k < strings.size() ? strings[k] : STR();
}

/// The tables the comparisons read: the current COLLATE weights and CTYPE records.
struct Tables {
  LocaleView view;
  const CategorySlot* weights;
  const CategorySlot* ctype;
};

std::optional<Tables> tables() {
  std::optional<LocaleView> view = LocaleView::of_segment();
  if (!view) return std::nullopt;
  return Tables{*view, &NLSLCGlobal.current[locale_category::weights],
                &NLSLCGlobal.current[locale_category::ctype]};
}

/// One step of weighing a text: the weight of its next character (or expansion byte).
struct Weight {
  std::uint32_t word = 0;
  bool contraction = false;
};

class Weigher {
 public:
  Weigher(STR text, const Tables& tables, const CollationParams& params)
      : text_(text), tables_(tables), params_(params) {}

  bool done() const { return i_ >= text_.size() && !pending_; }
  /// The next byte, when no expansion is under way; else nothing.
  std::optional<char> peek() const {
    if (pending_ || i_ >= text_.size()) return std::nullopt;
    return text_[i_];
  }
  STR rest() const { return text_.substr(i_); }
  void advance(std::size_t n) { i_ += n; }
  Weight next();

 private:
  std::uint32_t weight_of(std::uint32_t code) const {
    const std::int32_t* w = tables_.view.weight(*tables_.weights, code);
    // A character beyond the weights table sorts by its code point, after the accent and case bits.
    return w ? static_cast<std::uint32_t>(*w) : code << 9;
  }

  STR text_;
  std::size_t i_ = 0;
  const Tables& tables_;
  const CollationParams& params_;
  bool pending_ = false;  // the second byte of an expansion is still to be weighed
  unsigned char second_ = 0;
  std::size_t after_ = 0;
};

Weight Weigher::next() {
  if (pending_) {
    pending_ = false;
    i_ = after_;
    return {weight_of(second_), false};
  }
  std::uint32_t code = static_cast<unsigned char>(text_[i_]);
  int length = NLSutf2uc(text_.substr(i_), code);
  if (length == 0) {
    length = 1;
    code = static_cast<unsigned char>(text_[i_]);
  }
  const STR character = text_.substr(i_, static_cast<std::size_t>(length));
  for (std::size_t k = 0; k < params_.expand_from.size(); ++k) {
    const std::string& to = params_.expand_to[k];
    if (params_.expand_from[k] != character || to.empty()) continue;
    if (to.size() >= 2) {
      pending_ = true;
      second_ = static_cast<unsigned char>(to[1]);
      after_ = i_ + static_cast<std::size_t>(length);
    } else {
      i_ += static_cast<std::size_t>(length);
    }
    return {weight_of(static_cast<unsigned char>(to[0])), false};
  }
  if (!params_.contract_from.empty() && text_.size() - i_ >= 2) {
    for (std::size_t k = 0; k < params_.contract_from.size(); ++k) {
      const std::string& pair = params_.contract_from[k];
      if (pair.empty() || k >= params_.contract_to.size() || params_.contract_to[k].empty()) continue;
      if (text_.substr(i_, pair.size()) != pair) continue;
      i_ += pair.size();
      return {weight_of(static_cast<unsigned char>(params_.contract_to[k][0])), true};
    }
  }
  i_ += static_cast<std::size_t>(length);
  return {weight_of(code), false};
}

/// What the level differences came to so far.
struct Levels {
  std::int64_t accent = 0;
  std::int64_t case_difference = 0;
  bool case_seen = false;

  void note(const CollationParams& p, std::uint32_t w1, std::uint32_t w2) {
    if (p.case_mask != 0 && !case_seen) {
      const std::int64_t d = std::int64_t{w1 & p.case_mask} - (w2 & p.case_mask);
      if (d != 0) {
        case_difference = p.case_order == 1 ? -d : d;
        case_seen = true;
      }
    }
    if (p.accent_mask != 0) {
      const std::int64_t d = std::int64_t{(w1 & p.accent_mask) >> 3} - ((w2 & p.accent_mask) >> 3);
      if (d != 0 && (p.accent_order == 0 || accent == 0)) accent = d;
    }
  }
  std::int64_t result() const { return accent != 0 ? accent : case_difference; }
};

int byte_compare(STR left, STR right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int d = static_cast<unsigned char>(left[i]) - static_cast<unsigned char>(right[i]);
    if (d != 0) return d;
  }
  return left.size() == right.size() ? 0 : left.size() > right.size() ? 1 : -1;
}

/// Compares two digit runs as numbers; sets `length` to the bytes of each run.
int compare_numbers(STR left, STR right, std::size_t& left_length, std::size_t& right_length) {
  const auto run = [](STR s) {
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    return n;
  };
  left_length = run(left);
  right_length = run(right);
  STR a = left.substr(0, left_length), b = right.substr(0, right_length);
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int d = a.compare(b);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

/// The walk that both collating comparisons share. `collate` adds the rules of `NLScollate`.
std::int64_t collating_walk(STR left, STR right, bool collate, bool numeric) {
  const std::optional<Tables> t = tables();
  const CollationParams& p = NLSLCGlobal.collation;
  Weigher a(left, *t, p), b(right, *t, p);
  Levels levels;
  bool reverse_first = false;
  if (numeric) {
    const auto negative = [](STR s) { return s.size() >= 2 && s[0] == '-' && is_digit(s[1]); };
    const bool na = negative(left), nb = negative(right);
    if (na != nb) return na ? -1 : 1;
    if (na) {
      reverse_first = true;
      a.advance(1);
      b.advance(1);
    } else {
      if (left.size() >= 2 && left[0] == '+' && is_digit(left[1])) a.advance(1);
      if (right.size() >= 2 && right[0] == '+' && is_digit(right[1])) b.advance(1);
    }
  }
  while (!a.done() && !b.done()) {
    if (collate) {
      const bool at_mark_a = a.peek() == mark::field, at_mark_b = b.peek() == mark::field;
      if (at_mark_a != at_mark_b) return at_mark_a ? -1 : 1;
      if (at_mark_a) return levels.result();
    }
    if (numeric) {
      const std::optional<char> ca = a.peek(), cb = b.peek();
      const bool da = ca && is_digit(*ca), db = cb && is_digit(*cb);
      if (da != db) return da ? -1 : 1;
      if (da) {
        std::size_t la, lb;
        int d = compare_numbers(a.rest(), b.rest(), la, lb);
        if (reverse_first) d = -d;
        reverse_first = false;
        if (d != 0) return d;
        a.advance(la);
        b.advance(lb);
        continue;
      }
    }
    const Weight wa = a.next(), wb = b.next();
    if (!p.levels()) {
      // Both levels ignored: only the primary weights count.
      const int d = sign(std::int64_t{wa.word & weight_bits::primary} - (wb.word & weight_bits::primary));
      if (d != 0) return d;
      if (wa.contraction != wb.contraction) return wa.contraction ? -1 : 1;
      continue;
    }
    const std::int64_t primary =
        (std::int64_t{wa.word & weight_bits::primary} - (wb.word & weight_bits::primary));
    if (primary != 0) return collate ? sign(primary) : primary >> 9;
    if (wa.contraction != wb.contraction) return wa.contraction ? -1 : 1;
    levels.note(p, wa.word, wb.word);
  }
  if (!a.done()) return 1;
  if (!b.done()) return -1;
  return levels.result();
}

}  // namespace

CollationParams collation_from(const std::vector<STR>& strings) {
  CollationParams p;
  if (is_zero(strings, 2)) p.accent_mask = 0;
  if (is_zero(strings, 4)) p.case_mask = 0;
  if (!is_zero(strings, 2) && nth(strings, 3) != "0") p.accent_order = 0;
  if (!is_zero(strings, 4) && is_zero(strings, 5)) p.case_order = 1;
  p.expand_from = code_point_list(nth(strings, 6));
  p.expand_to = code_point_list(nth(strings, 7));
  p.expand_kept = nth(strings, 8);
  p.contract_from = code_point_list(nth(strings, 9));
  p.contract_to = code_point_list(nth(strings, 10));
  if (p.expand_to.size() < p.expand_from.size()) p.expand_from.resize(p.expand_to.size());
  return p;
}

bool locale_collation_active() {
  return NLSon != 0 && NLSlcmode != 0 &&
         NLSLCGlobal.current[locale_category::collate].type == CategoryType::strings &&
         LocaleView::of_segment().has_value();
}

int NLSSTRcmp(STR left, STR right, int byte_limit) {
  if (byte_limit > 0) {
    left = left.substr(0, static_cast<std::size_t>(byte_limit));
    right = right.substr(0, static_cast<std::size_t>(byte_limit));
  }
  if (left.empty() || right.empty()) return static_cast<int>(left.size()) - static_cast<int>(right.size());
  // Every byte counts, a NUL included.
  if (!locale_collation_active()) return byte_compare(left, right);
  const std::int64_t d = collating_walk(left, right, false, false);
  return d < 0 ? static_cast<int>(std::max<std::int64_t>(d, -0x7FFFFFFF))
               : static_cast<int>(std::min<std::int64_t>(d, 0x7FFFFFFF));
}

int NLScollate(STR left, STR right, int byte_limit, bool numeric, bool ascending) {
  if (byte_limit > 0) {
    left = left.substr(0, static_cast<std::size_t>(byte_limit));
    right = right.substr(0, static_cast<std::size_t>(byte_limit));
  }
  int result;
  if (left.empty() || right.empty()) {
    result = sign(static_cast<std::int64_t>(left.size()) - static_cast<std::int64_t>(right.size()));
  } else if (!locale_collation_active()) {
    result = sign(byte_compare(left, right));
  } else {
    result = sign(collating_walk(left, right, true, numeric));
  }
  return ascending ? result : -result;
}

const LocaleCollation& locale_collation() {
  static const LocaleCollation instance;
  return instance;
}

namespace {

/// Decodes one character of 1 to 3 bytes.
std::optional<std::uint32_t> decode(STR character, int* length = nullptr) {
  std::uint32_t code;
  const int used = NLSutf2uc(character, code);
  if (used < 1 || used > 3) return std::nullopt;
  if (length) *length = used;
  return code;
}

TypeRecord type_of(std::uint32_t code) {
  if (const std::optional<Tables> t = tables()) {
    if (const TypeRecord* r = t->view.type(*t->ctype, code)) return *r;
  }
  // Beyond the table, a character has no class and is its own upper and lower case.
  return {0, static_cast<std::int16_t>(code), static_cast<std::int16_t>(code)};
}

enum class Case { upper, lower, toggle };

std::optional<std::uint32_t> case_of(std::uint32_t code, Case which) {
  const TypeRecord r = type_of(code);
  const auto upper = static_cast<std::uint16_t>(r.upper), lower = static_cast<std::uint16_t>(r.lower);
  if (which == Case::upper) return upper;
  if (which == Case::lower) return lower;
  return code == lower ? upper : lower;
}

int convert(STR in, std::string& out, Case which) {
  std::string result;
  result.reserve(3 * in.size() + 1);
  for (std::size_t i = 0; i < in.size();) {
    int length = 0;
    const std::optional<std::uint32_t> code = decode(in.substr(i), &length);
    if (!code) return -8;
    char encoded[4];
    const int written = NLSuc2utf(*case_of(*code, which), encoded);
    if (written < 1 || written > 3) return -8;
    result.append(encoded, static_cast<std::size_t>(written));
    i += static_cast<std::size_t>(length);
  }
  out = std::move(result);
  return 0;
}

int map_char(STR character, std::string* out, Case which) {
  const std::optional<std::uint32_t> code = decode(character);
  if (!code) return -8;
  char encoded[4];
  const int written = NLSuc2utf(*case_of(*code, which), encoded);
  if (written < 1 || written > 3) return -8;
  if (out) out->append(encoded, static_cast<std::size_t>(written));
  return 0;
}

int class_test(STR character, std::int32_t bit, bool set) {
  const std::optional<std::uint32_t> code = decode(character);
  if (!code) return 0;
  return ((type_of(*code).klass & bit) != 0) == set ? 1 : 0;
}

}  // namespace

int NLSLCStrToUpper(STR in, std::string& out) { return convert(in, out, Case::upper); }
int NLSLCStrToLower(STR in, std::string& out) { return convert(in, out, Case::lower); }
int NLSLCMapCharIn(STR character, std::string* out) { return map_char(character, out, Case::upper); }
int NLSLCMapCharOut(STR character, std::string* out) { return map_char(character, out, Case::lower); }
int NLSLCMapCharUTF(STR character, std::string* out) { return map_char(character, out, Case::toggle); }

int NLSLCIsAlphabetic(STR character) { return class_test(character, class_bit::alphabetic, true); }
int NLSLCIsNumeric(STR character) { return class_test(character, class_bit::numeric, true); }
int NLSLCIsSpace(STR character) { return class_test(character, class_bit::trimable, true); }
int NLSLCIsClassBit6(STR character) { return class_test(character, class_bit::not_printable, false); }

int NLSLCCharWeight(STR character, std::int32_t& word) {
  const std::optional<std::uint32_t> code = decode(character);
  if (!code) return -8;
  const std::optional<Tables> t = tables();
  const std::int32_t* w = t ? t->view.weight(*t->weights, *code) : nullptr;
  word = w ? *w : static_cast<std::int32_t>(*code << 9);
  return 0;
}

int NLSLCCharClass(STR character, std::int32_t& word) {
  const std::optional<std::uint32_t> code = decode(character);
  if (!code) return -8;
  word = type_of(*code).klass;
  return 0;
}

int NLSLCDigitValue(STR character, int& value) {
  const std::optional<std::uint32_t> code = decode(character);
  if (!code) return -8;
  const TypeRecord r = type_of(*code);
  if (!(r.klass & class_bit::numeric)) return -9;
  value = r.klass & class_bit::digit_value;
  return 0;
}

}  // namespace kestrune
