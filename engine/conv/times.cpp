#include "conv/times.h"

#include <cctype>
#include <cmath>

#include "conv/number_text.h"
#include "conv/settings.h"

namespace kestrune {
namespace {

constexpr long long seconds_per_day = 86400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void two_digits(int n, std::string& out) {
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

/// The whole seconds of a numeric value, rounded toward minus infinity.
std::optional<long long> whole_number(STR value) {
  std::optional<DecimalText> d = DecimalText::parse(value, conversion_point());
  if (!d || d->integer_digits().size() > 15) return std::nullopt;
  long long n = 0;
  for (char c : d->integer_digits()) n = n * 10 + (c - '0');
  const STR fraction = d->fraction_digits();
  const bool has_fraction = fraction.find_first_not_of('0') != STR::npos;
  if (d->negative()) n = has_fraction ? -n - 1 : -n;
  return n;
}

}  // namespace

std::optional<TimeCode> TimeCode::parse(STR code) {
  if (code.size() < 2 || std::toupper(static_cast<unsigned char>(code[0])) != 'M' ||
      std::toupper(static_cast<unsigned char>(code[1])) != 'T')
    return std::nullopt;
  TimeCode t;
  std::size_t i = 2;
  for (; i < code.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
    if (c == 'H')
      t.twelve_hour_ = true;
    else if (c == 'S')
      t.seconds_ = true;
    else if (c == 'L')
      t.lower_case_ = true;
    else
      break;
  }
  if (i < code.size()) {
    if (std::isalnum(static_cast<unsigned char>(code[i])) || i + 1 != code.size()) return std::nullopt;
    t.separator_ = code[i];
  }
  return t;
}

void TimeCode::output_seconds(long long seconds, std::string& out) const {
  seconds %= seconds_per_day;
  if (seconds < 0) seconds += seconds_per_day;
  int hours = static_cast<int>(seconds / 3600);
  const int minutes = static_cast<int>(seconds / 60 % 60);
  const bool afternoon = hours >= 12;
  if (twelve_hour_) {
    hours %= 12;
    if (hours == 0) hours = 12;
  }
  two_digits(hours, out);
  out += separator_;
  two_digits(minutes, out);
  if (seconds_) {
    out += separator_;
    two_digits(static_cast<int>(seconds % 60), out);
  }
  if (twelve_hour_) out += lower_case_ ? (afternoon ? "pm" : "am") : (afternoon ? "PM" : "AM");
}

ConvStatus TimeCode::output(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const std::optional<long long> seconds = whole_number(value);
  if (!seconds) {
    out += value;
    return ConvStatus::bad_data;
  }
  output_seconds(*seconds, out);
  return ConvStatus::ok;
}

std::optional<int> TimeCode::input_seconds(STR text) const {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // An AM or PM mark at the end, in either case, with or without its M.
  int meridian = 0;  // 1 morning, 2 afternoon
  auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  if (!text.empty() && upper(text.back()) == 'M' && text.size() >= 2 &&
      (upper(text[text.size() - 2]) == 'A' || upper(text[text.size() - 2]) == 'P'))
    text.remove_suffix(1);
  if (!text.empty() && (upper(text.back()) == 'A' || upper(text.back()) == 'P')) {
    meridian = upper(text.back()) == 'A' ? 1 : 2;
    text.remove_suffix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  }
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (count == 3 || !is_digit(text[i])) return std::nullopt;
    int n = 0;
    int digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      if (++digits > 2) return std::nullopt;
      n = n * 10 + (text[i++] - '0');
    }
    parts[count++] = n;
    if (i < text.size()) {
      if (is_digit(text[i]) || std::isalpha(static_cast<unsigned char>(text[i])) || ++i == text.size())
        return std::nullopt;
    }
  }
  if (count == 0) return std::nullopt;
  int hours = parts[0];
  if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
  if (meridian != 0) {
    if (hours < 1 || hours > 12) return std::nullopt;
    hours = hours % 12 + (meridian == 2 ? 12 : 0);
  } else if (hours > 23) {
    return std::nullopt;
  }
  return hours * 3600 + parts[1] * 60 + parts[2];
}

ConvStatus TimeCode::input(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const std::optional<int> seconds = input_seconds(value);
  if (!seconds) {
    out += value;
    return ConvStatus::bad_data;
  }
  char buffer[8];
  int n = *seconds;
  int len = 0;
  do {
    buffer[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += buffer[--len];
  return ConvStatus::ok;
}

ConvStatus time_oc(long long seconds, STR code, std::string& out) {
  const std::optional<TimeCode> t = TimeCode::parse(code);
  if (!t) return ConvStatus::bad_code;
  t->output_seconds(seconds, out);
  return ConvStatus::ok;
}

ConvStatus time_ic(STR text, STR code, int& seconds) {
  const std::optional<TimeCode> t = TimeCode::parse(code);
  if (!t) return ConvStatus::bad_code;
  const std::optional<int> s = t->input_seconds(text);
  if (!s) return ConvStatus::bad_data;
  seconds = *s;
  return ConvStatus::ok;
}

bool timeform(STR text) {
  int seconds = 0;
  return time_ic(text, "MTS", seconds) == ConvStatus::ok;
}

}  // namespace kestrune
