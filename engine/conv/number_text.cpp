#include "conv/number_text.h"

#include <algorithm>
#include <cctype>

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

STR trim_blanks(STR text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with_nocase(STR text, STR prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool ends_with_nocase(STR text, STR suffix) {
  return text.size() >= suffix.size() && starts_with_nocase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::optional<DecimalText> DecimalText::parse(STR text, STR point) {
  text = trim_blanks(text);
  DecimalText d;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    d.negative_ = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t point_at = STR::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_digit(text[i])) continue;
    if (point.empty() || point_at != STR::npos || text.compare(i, point.size(), point) != 0)
      return std::nullopt;
    point_at = i;
    i += point.size() - 1;
  }
  if (point_at == STR::npos) {
    if (text.empty()) return std::nullopt;
    d.digits_.assign(text);
  } else {
    if (text.size() == point.size()) return std::nullopt;
    d.digits_.assign(text.substr(0, point_at));
    d.digits_.append(text.substr(point_at + point.size()));
    d.scale_ = static_cast<int>(text.size() - point_at - point.size());
  }
  d.keep_one_integer_digit();
  if (d.is_zero()) d.negative_ = false;
  return d;
}

std::optional<DecimalText> DecimalText::parse_scientific(STR text, STR point) {
  if (std::optional<DecimalText> plain = parse(text, point)) return plain;
  text = trim_blanks(text);
  const std::size_t e = text.find_first_of("Ee");
  if (e == STR::npos) return std::nullopt;
  std::optional<DecimalText> d = parse(text.substr(0, e), point);
  STR exponent = text.substr(e + 1);
  if (!d || exponent.empty()) return std::nullopt;
  bool minus = false;
  if (exponent.front() == '-' || exponent.front() == '+') {
    minus = exponent.front() == '-';
    exponent.remove_prefix(1);
  }
  if (exponent.empty() || exponent.size() > 4) return std::nullopt;
  int power = 0;
  for (char c : exponent) {
    if (!is_digit(c)) return std::nullopt;
    power = power * 10 + (c - '0');
  }
  d->shift(minus ? -power : power);
  return d;
}

void DecimalText::shift(int places) {
  scale_ -= places;
  if (scale_ < 0) {
    digits_.append(static_cast<std::size_t>(-scale_), '0');
    scale_ = 0;
  }
  keep_one_integer_digit();
}

void DecimalText::round_to(int places, bool truncate) {
  if (places < 0 || scale_ <= places) return;
  const std::size_t keep = digits_.size() - static_cast<std::size_t>(scale_ - places);
  const bool up = !truncate && digits_[keep] >= '5';
  digits_.resize(keep);
  scale_ = places;
  if (up) {
    std::size_t i = digits_.size();
    while (i > 0 && digits_[i - 1] == '9') digits_[--i] = '0';
    if (i == 0)
      digits_.insert(digits_.begin(), '1');
    else
      ++digits_[i - 1];
  }
  keep_one_integer_digit();
  if (is_zero()) negative_ = false;
}

bool NumberStyle::take_option(char letter, int& signs_seen) {
  auto sign_style = [&](SignStyle s) {
    sign = s;
    ++signs_seen;
    return true;
  };
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case ',': thousands = true; return true;
    case '$': currency = true; return true;
    case 'F': fixed_currency = true; return true;
    case 'Z': zero_empty = true; return true;
    case 'T': truncate = true; return true;
    case 'C': return sign_style(SignStyle::credit);
    case 'D': return sign_style(SignStyle::debit_positive);
    case 'B': return sign_style(SignStyle::debit_negative);
    case 'E': return sign_style(SignStyle::angle);
    case 'M': return sign_style(SignStyle::trailing_minus);
    case 'N': return sign_style(SignStyle::none);
    default: return false;
  }
}

std::size_t NumberStyle::take_custom(STR code, std::size_t at) {
  std::string* parts[] = {&prefix, &separator, &point, &suffix};
  for (std::string* part : parts) part->clear();
  std::size_t k = 0;
  for (std::size_t i = at + 1; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ']') {
      custom = true;
      return i + 1;
    }
    if (c == ',') {
      if (++k == std::size(parts)) return STR::npos;
    } else if (c == '\\' && i + 1 < code.size()) {
      *parts[k] += code[++i];
    } else {
      *parts[k] += c;
    }
  }
  return STR::npos;
}

STR NumberStyle::point_text(const NumberConventions& conventions) const {
  return custom && !point.empty() ? STR(point) : STR(conventions.decimal);
}

STR NumberStyle::separator_text(const NumberConventions& conventions) const {
  return custom && !separator.empty() ? STR(separator) : STR(conventions.thousands);
}

void render_amount(const DecimalText& value, const NumberStyle& style, const NumberConventions& conventions,
                   std::string& out) {
  const bool negative = value.negative();
  if (negative && style.sign == SignStyle::minus) out += '-';
  if (negative && style.sign == SignStyle::angle) out += '<';
  if (style.custom) out += style.prefix;
  if (style.currency && !style.fixed_currency) out += conventions.currency;
  const STR whole = value.integer_digits();
  if (style.thousands) {
    const STR separator = style.separator_text(conventions);
    std::size_t group = whole.size() % 3 == 0 ? 3 : whole.size() % 3;
    for (std::size_t i = 0; i < whole.size(); i += group, group = 3) {
      if (i > 0) out += separator;
      out += whole.substr(i, group);
    }
  } else {
    out += whole;
  }
  const STR fraction = value.fraction_digits();
  if (style.decimals > 0) {
    out += style.point_text(conventions);
    out += fraction;
    out.append(static_cast<std::size_t>(std::max(0, style.decimals - static_cast<int>(fraction.size()))),
               '0');
  }
  if (style.custom) out += style.suffix;
  switch (style.sign) {
    case SignStyle::credit:
      if (negative) out += "CR";
      break;
    case SignStyle::debit_positive:
      if (!negative && !value.is_zero()) out += "DB";
      break;
    case SignStyle::debit_negative:
      if (negative) out += "DB";
      break;
    case SignStyle::angle:
      if (negative) out += '>';
      break;
    case SignStyle::trailing_minus:
      if (negative) out += '-';
      break;
    case SignStyle::minus:
    case SignStyle::none: break;
  }
}

std::optional<DecimalText> parse_amount(STR text, const NumberStyle& style,
                                        const NumberConventions& conventions) {
  text = trim_blanks(text);
  while (!text.empty() && text.front() == '*') text.remove_prefix(1);
  while (!text.empty() && text.back() == '*') text.remove_suffix(1);
  text = trim_blanks(text);
  bool negative = false;
  auto strip_prefix = [&](STR p) {
    if (!p.empty() && text.substr(0, p.size()) == p) {
      text.remove_prefix(p.size());
      return true;
    }
    return false;
  };
  auto strip_suffix = [&](STR s) {
    if (!s.empty() && text.size() >= s.size() && text.substr(text.size() - s.size()) == s) {
      text.remove_suffix(s.size());
      return true;
    }
    return false;
  };
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    negative = true;
    text = text.substr(1, text.size() - 2);
  }
  if (strip_prefix("-"))
    negative = true;
  else
    strip_prefix("+");
  if (ends_with_nocase(text, "CR")) {
    negative = true;
    text.remove_suffix(2);
  } else if (ends_with_nocase(text, "DB")) {
    negative = style.sign != SignStyle::debit_positive;
    text.remove_suffix(2);
  }
  text = trim_blanks(text);
  if (strip_suffix("-")) negative = true;
  if (style.custom) {
    strip_prefix(style.prefix);
    strip_suffix(style.suffix);
  }
  strip_prefix(conventions.currency);
  text = trim_blanks(text);
  if (strip_prefix("-")) negative = true;

  const STR point = style.point_text(conventions);
  const STR separator = style.separator_text(conventions);
  // Thousands separators after the first byte are dropped; a text without one is read as it is.
  std::string plain;
  const bool separated = !separator.empty() && separator != point && text.find(separator, 1) != STR::npos;
  if (separated) {
    for (std::size_t i = 0; i < text.size();) {
      if (text.substr(i, separator.size()) == separator && i > 0) {
        i += separator.size();
        continue;
      }
      plain += text[i++];
    }
  }
  std::optional<DecimalText> d = DecimalText::parse(separated ? STR(plain) : text, point);
  if (d && negative && !d->is_zero()) d->set_negative(!d->negative());
  return d;
}

STR numeric_scan(STR text, bool& negative, int& decimals, int flags, int precision) {
  static constexpr STR zero = "0";
  negative = false;
  decimals = 0;
  STR t = trim_blanks(text);
  if (t.empty()) return zero;
  bool minus = false;
  if (t.front() == '-' || t.front() == '+') {
    minus = t.front() == '-';
    t.remove_prefix(1);
  }
  const STR point = conversion_point();
  std::size_t point_at = STR::npos;
  bool any_digit = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_digit(t[i])) {
      any_digit = true;
    } else if (!point.empty() && point_at == STR::npos && t.compare(i, point.size(), point) == 0) {
      point_at = i;
      i += point.size() - 1;
    } else {
      any_digit = false;
      break;
    }
  }
  if (!any_digit) {
    if (flags != 0 && !(flags & scan::keep_zeros)) warning(msg::non_numeric_operand);
    return zero;
  }
  if (point_at != STR::npos) {
    const std::size_t fraction_at = point_at + point.size();
    const auto kept = static_cast<std::size_t>(std::max(0, precision));
    if ((flags & scan::cut_to_precision) && t.size() - fraction_at > kept)
      t = t.substr(0, fraction_at + kept);
    if (!(flags & scan::keep_zeros))
      while (t.size() > fraction_at && t.back() == '0') t.remove_suffix(1);
    if (t.size() == fraction_at) t.remove_suffix(point.size());
  }
  while (t.size() >= 2 && t.front() == '0') t.remove_prefix(1);
  if (t.empty() || t == point) return zero;
  const std::size_t p = point.empty() ? STR::npos : t.find(point);
  decimals = p == STR::npos ? 0 : static_cast<int>(t.size() - p - point.size());
  negative = minus && t.find_first_of("123456789") != STR::npos;
  return t;
}

}  // namespace kestrune
