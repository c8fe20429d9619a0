#include "conv/dates.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "base/time/dates.h"
#include "conv/number_text.h"
#include "conv/settings.h"

namespace kestrune {

// The text of one date, laid out in place before it is appended at once: up to three parts of
// at most 48 characters each (the longest number `append_number` writes) and two separators.
class DateText {
 public:
  void append(const char* text, std::size_t size) {
    std::memcpy(text_ + size_, text, size);
    size_ += size;
  }
  DateText& operator+=(char c) {
    text_[size_++] = c;
    return *this;
  }
  DateText& operator+=(STR text) {
    append(text.data(), text.size());
    return *this;
  }
  STR text() const { return STR(text_, size_); }

 private:
  char text_[3 * 48 + 2];
  std::size_t size_ = 0;
};

namespace {

using Part = DateCode::Part;

constexpr std::array<STR, 12> month_names = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                             "MAY",       "JUNE",     "JULY",     "AUGUST",
                                             "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
constexpr std::array<STR, 7> weekday_names = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                              "FRIDAY", "SATURDAY", "SUNDAY"};
constexpr std::array<int, 12> days_before_month = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::array<int, 12> month_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

template <class Out>
void append_number(std::int64_t n, int width, Out& out) {
  // Days and months, and the years of four digits, written at once.
  if (n >= 0 && n < 100 && width <= 2) {
    const char digits[2] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    const bool both = n >= 10 || width == 2;
    out.append(both ? digits : digits + 1, both ? 2 : 1);
    return;
  }
  if (n >= 1000 && n < 10000 && width <= 4) {
    const char digits[4] = {static_cast<char>('0' + n / 1000), static_cast<char>('0' + n / 100 % 10),
                            static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
    out.append(digits, 4);
    return;
  }
  char buffer[48];
  char* end = buffer + sizeof buffer;
  char* p = end;
  std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (end - p < width && p > buffer + 1) *--p = '0';
  if (n < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

void append_name(STR name, int width, bool mixed_case, DateText& out) {
  if (width >= 0 && static_cast<std::size_t>(width) < name.size())
    name = name.substr(0, static_cast<std::size_t>(width));
  if (!mixed_case || name.empty()) {
    out += name;
    return;
  }
  out += name.front();
  for (char c : name.substr(1)) out += static_cast<char>(c + ('a' - 'A'));
}

/// The last `digits` digits of a year, or the whole year for 4 digits and more.
void append_year(int year, int digits, DateText& out) {
  if (digits >= 4) {
    append_number(year, digits, out);
    return;
  }
  int modulus = 1;
  for (int k = 0; k < digits; ++k) modulus *= 10;
  int last = year % modulus;
  if (last < 0) last += modulus;
  append_number(last, digits, out);
}

int weekday_of(int day) {
  const int w = ((day % 7) + 7) % 7;  // day 0 was a Sunday
  return w == 0 ? 7 : w;
}

/// A value as a day number: an integer, a fraction dropped toward the earlier day. Nothing
/// when it is no number or lies outside the 32-bit day numbers.
std::optional<int> day_number_value(STR value) {
  // Most values are plain integers.
  if (!value.empty() && value.size() <= 9) {
    const bool minus = value.front() == '-';
    STR digits = minus ? value.substr(1) : value;
    int n = 0;
    bool plain = !digits.empty();
    for (char c : digits) {
      if (!is_digit(c)) {
        plain = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (plain) return minus ? -n : n;
  }
  const std::optional<DecimalText> d = DecimalText::parse(value, conversion_point());
  if (!d || d->integer_digits().size() > 10) return std::nullopt;
  std::int64_t n = 0;
  for (char c : d->integer_digits()) n = n * 10 + (c - '0');
  const bool fraction = d->fraction_digits().find_first_not_of('0') != STR::npos;
  if (d->negative()) n = fraction ? -n - 1 : -n;
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<int>(n);
}

/// The day number of a calendar date, when the date exists.
std::optional<int> day_of_date(int year, int month, int mday) {
  if (month < 1 || month > 12 || mday < 1 || year < -9999 || year > 99999) return std::nullopt;
  const bool leap = is_leap_year(year);
  if (mday > month_days[month - 1] + (month == 2 && leap)) return std::nullopt;
  const std::int64_t yday = days_before_month[month - 1] + mday + (month > 2 && leap);
  const std::int64_t base = static_cast<std::int64_t>(year - 1968) * 365 + yday;
  const std::int64_t guess = base + leap_days_gregorian(year);
  const std::int64_t day = base + leap_days_before(year, static_cast<int>(guess));
  const CalendarDate check = calendar_date(static_cast<int>(day));
  if (check.year != year || check.month != month || check.day != mday)
    return std::nullopt;  // dropped at the switch
  return static_cast<int>(day);
}

/// The month that a word names (three letters at least, either case), 1 to 12.
int month_of_word(STR word) {
  if (word.size() < 3) return 0;
  for (std::size_t m = 0; m < month_names.size(); ++m) {
    const STR name = month_names[m];
    if (word.size() > name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = upper(word[i]) == name[i];
    if (same) return static_cast<int>(m) + 1;
  }
  return 0;
}

bool is_weekday_word(STR word) {
  if (word.size() < 3) return false;
  for (STR name : weekday_names) {
    if (word.size() > name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = upper(word[i]) == name[i];
    if (same) return true;
  }
  return false;
}

int full_year(int number, std::size_t digits) {
  if (digits > 2) return number;
  const int pivot = conversion_settings().century_pivot;
  int year = pivot - pivot % 100 + number;
  if (year < pivot) year += 100;
  return year;
}

struct Token {
  bool word;
  STR text;
  int number;
};

DateCode& default_format_storage() {
  static DateCode code = *DateCode::parse("D4");
  return code;
}

}  // namespace

std::optional<DateCode> DateCode::parse(STR code) {
  if (code.empty() || upper(code[0]) != 'D') return std::nullopt;
  DateCode c;
  if (code.size() == 1) {
    c.process_default_ = true;
    return c;
  }
  std::size_t i = 1;
  if (is_digit(code[i])) {
    c.year_digits_ = code[i++] - '0';
    if (c.year_digits_ > 4) return std::nullopt;
  }
  if (i < code.size() && !is_letter(code[i]) && !is_digit(code[i]) && code[i] != '[')
    c.separator_ = code[i++];
  for (; i < code.size() && is_letter(code[i]); ++i) {
    const char letter = upper(code[i]);
    Part part = Part::none;
    switch (letter) {
      case 'Y': part = Part::year; break;
      case 'M': part = Part::month; break;
      case 'D': part = Part::day; break;
      case 'W': part = Part::weekday; break;
      case 'Q': part = Part::quarter; break;
      case 'J': part = Part::yday; break;
      case 'A':
        if (c.count_ == 0) return std::nullopt;
        if (c.pieces_[c.count_ - 1].part != Part::month && c.pieces_[c.count_ - 1].part != Part::weekday)
          return std::nullopt;
        c.pieces_[c.count_ - 1].name = true;
        continue;
      case 'L': c.mixed_case_ = true; continue;
      case 'E': c.european_ = true; continue;
      default: return std::nullopt;
    }
    if (c.count_ == 3) return std::nullopt;
    c.pieces_[c.count_++].part = part;
  }
  int widths[3] = {-1, -1, -1};
  if (i < code.size() && code[i] == '[') {
    const std::size_t close = code.find(']', i);
    if (close == STR::npos || close + 1 != code.size()) return std::nullopt;
    int k = 0;
    for (++i; i < close; ++i) {
      if (code[i] == ',') {
        if (++k == 3) return std::nullopt;
      } else if (is_digit(code[i])) {
        widths[k] = (widths[k] < 0 ? 0 : widths[k] * 10) + (code[i] - '0');
        if (widths[k] > 99) return std::nullopt;
      } else if (upper(code[i]) != 'A') {
        return std::nullopt;
      }
    }
    i = close + 1;
  }
  if (i != code.size()) return std::nullopt;
  c.single_ = c.count_ == 1;
  if (c.count_ >= 2) {
    for (int a = 0; a < c.count_; ++a) {
      const Part p = c.pieces_[a].part;
      if (p != Part::year && p != Part::month && p != Part::day) return std::nullopt;
      for (int b = 0; b < a; ++b)
        if (c.pieces_[b].part == p) return std::nullopt;
    }
  }
  for (int k = 0; k < 3; ++k) c.pieces_[k].width = widths[k];
  return c;
}

const DateCode& DateCode::effective() const { return process_default_ ? default_date_format() : *this; }

void DateCode::output_piece(const Piece& piece, int day, int year, int month, int mday, DateText& out) const {
  const bool alone = single_;
  switch (piece.part) {
    case Part::year: append_year(year, piece.width >= 0 ? piece.width : year_digits_, out); break;
    case Part::month:
      if (piece.name)
        append_name(month_names[static_cast<std::size_t>(month - 1)], piece.width, mixed_case_, out);
      else
        append_number(month, piece.width >= 0 ? piece.width : alone ? 1 : 2, out);
      break;
    case Part::day: append_number(mday, piece.width >= 0 ? piece.width : alone ? 1 : 2, out); break;
    case Part::weekday:
      if (piece.name)
        append_name(weekday_names[static_cast<std::size_t>(weekday_of(day) - 1)], piece.width, mixed_case_,
                    out);
      else
        append_number(weekday_of(day), piece.width >= 0 ? piece.width : 1, out);
      break;
    case Part::quarter: append_number((month - 1) / 3 + 1, piece.width >= 0 ? piece.width : 1, out); break;
    case Part::yday:
      append_number(day_to_year_yday(day).yday, piece.width >= 0 ? piece.width : 1, out);
      break;
    case Part::none: break;
  }
}

void DateCode::output_day(int day, std::string& out) const {
  const DateCode& c = effective();
  const CalendarDate date = calendar_date(day);
  DateText text;
  if (c.count_ > 0) {
    const char separator = c.separator_ ? c.separator_ : ' ';
    for (int k = 0; k < c.count_; ++k) {
      if (k > 0) text += separator;
      c.output_piece(c.pieces_[k], day, date.year, date.month, date.day, text);
    }
    out += text.text();
    return;
  }
  // The whole date in the default order.
  Piece order[3];
  const bool with_year = c.year_digits_ > 0;
  if (c.separator_ == 0) {
    order[0] = {Part::day, false, c.pieces_[0].width};
    order[1] = {Part::month, true, c.pieces_[1].width < 0 ? 3 : c.pieces_[1].width};
    order[2] = {Part::year, false, c.pieces_[2].width};
  } else if (c.european_ || conversion_settings().european_dates) {
    order[0] = {Part::day, false, c.pieces_[0].width};
    order[1] = {Part::month, false, c.pieces_[1].width};
    order[2] = {Part::year, false, c.pieces_[2].width};
  } else {
    order[0] = {Part::month, false, c.pieces_[0].width};
    order[1] = {Part::day, false, c.pieces_[1].width};
    order[2] = {Part::year, false, c.pieces_[2].width};
  }
  const char separator = c.separator_ ? c.separator_ : ' ';
  for (int k = 0; k < (with_year ? 3 : 2); ++k) {
    if (k > 0) text += separator;
    c.output_piece(order[k], day, date.year, date.month, date.day, text);
  }
  out += text.text();
}

ConvStatus DateCode::output(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const std::optional<int> day = day_number_value(value);
  if (!day) {
    out += value;
    return ConvStatus::bad_data;
  }
  output_day(*day, out);
  return ConvStatus::ok;
}

std::optional<int> DateCode::input_day(STR text) const {
  const DateCode& c = effective();
  Token tokens[4];
  int count = 0;
  int month_token = -1;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (is_digit(text[i])) {
      int n = 0;
      while (i < text.size() && is_digit(text[i])) {
        if (i - start >= 8) return std::nullopt;
        n = n * 10 + (text[i++] - '0');
      }
      if (count == 3) return std::nullopt;
      tokens[count++] = {false, text.substr(start, i - start), n};
    } else if (is_letter(text[i])) {
      while (i < text.size() && is_letter(text[i])) ++i;
      const STR word = text.substr(start, i - start);
      if (count == 0 && is_weekday_word(word) && month_of_word(word) == 0) continue;
      const int month = month_of_word(word);
      if (month == 0 || month_token >= 0 || count == 3) return std::nullopt;
      month_token = count;
      tokens[count++] = {true, word, month};
    } else if (text[i] == ' ' || text[i] == '/' || text[i] == '-' || text[i] == '.' || text[i] == ',' ||
               text[i] == c.separator_) {
      ++i;
    } else {
      return std::nullopt;
    }
  }
  int year = 0, month = 0, mday = 0;
  auto year_of = [](const Token& t) { return full_year(t.number, t.text.size()); };
  if (count == 1 && month_token < 0 && tokens[0].text.size() == 8) {
    const int n = tokens[0].number;
    return day_of_date(n / 10000, n / 100 % 100, n % 100);
  }
  if (count < 2) return std::nullopt;
  const bool has_year = count == 3;
  if (!has_year) year = current_year();
  if (month_token >= 0) {
    month = tokens[month_token].number;
    // The numbers around the name: a day and a year, the year being the one after the day,
    // unless the first number is written with three or four digits.
    const Token* numbers[2];
    int n = 0;
    for (int k = 0; k < count; ++k)
      if (k != month_token) numbers[n++] = &tokens[k];
    if (has_year) {
      const bool year_first = numbers[0]->text.size() > 2 && month_token > 0;
      mday = (year_first ? numbers[1] : numbers[0])->number;
      year = year_of(*(year_first ? numbers[0] : numbers[1]));
    } else {
      mday = numbers[0]->number;
    }
  } else {
    Part order[3] = {Part::month, Part::day, Part::year};
    if (c.count_ >= 2) {
      bool year_given = false;
      for (int k = 0; k < 3; ++k) {
        order[k] = k < c.count_ ? c.pieces_[k].part : Part::none;
        year_given = year_given || order[k] == Part::year;
      }
      if (!year_given) order[2] = Part::year;  // a whole date typed for a code without the year
    } else if (c.european_ || conversion_settings().european_dates) {
      order[0] = Part::day;
      order[1] = Part::month;
    }
    if (has_year && tokens[0].text.size() > 2) {  // ISO: year first
      order[0] = Part::year;
      order[1] = Part::month;
      order[2] = Part::day;
    }
    int k = 0;
    for (const Part p : order) {
      if (p == Part::none) continue;
      if (p == Part::year && !has_year) continue;
      if (k == count) return std::nullopt;
      const Token& t = tokens[k++];
      if (p == Part::year) year = year_of(t);
      if (p == Part::month) month = t.number;
      if (p == Part::day) mday = t.number;
    }
    if (k != count || month == 0 || mday == 0) return std::nullopt;
  }
  return day_of_date(year, month, mday);
}

ConvStatus DateCode::input(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const std::optional<int> day = input_day(value);
  if (!day) {
    out += value;
    return ConvStatus::bad_data;
  }
  append_number(*day, 0, out);
  return ConvStatus::ok;
}

bool date_code_parse(STR code) {
  std::optional<DateCode> parsed = DateCode::parse(code);
  if (!parsed) return false;
  // A bare D names the default itself; it puts back the built-in default.
  default_format_storage() = code.size() == 1 ? *DateCode::parse("D4") : *parsed;
  return true;
}

const DateCode& default_date_format() { return default_format_storage(); }

ConvStatus date_oc(int day, STR code, std::string& out) {
  const std::optional<DateCode> c = DateCode::parse(code);
  if (!c) return ConvStatus::bad_code;
  c->output_day(day, out);
  return ConvStatus::ok;
}

ConvStatus date_ic(STR text, STR code, int& day) {
  const std::optional<DateCode> c = DateCode::parse(code);
  if (!c) return ConvStatus::bad_code;
  const std::optional<int> d = c->input_day(text);
  if (!d) return ConvStatus::bad_data;
  day = *d;
  return ConvStatus::ok;
}

bool dateform(STR text) { return default_date_format().input_day(text).has_value(); }

int set_century_pivot(int year) {
  const int pivot = year >= 0 && year <= 99 ? current_year() - 100 + year : year;
  if (pivot < 1000 || pivot > 9999) return -1;
  conversion_settings().century_pivot = pivot;
  return pivot;
}

}  // namespace kestrune
