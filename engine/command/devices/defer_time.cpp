// Deferred printing times: "+MI", "+H:MI", "+D.H:MI" from now, or a local date and time
// written as [[[YY.]MO.]DD.]H:MI, [YY.]MO.DD or DD.

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/messages/startup_texts.h"
#include "base/msg.h"
#include "command/devices/print_unit_verbs.h"
#include "os/clock.h"
#include "os/process/session_calls.h"

namespace kestrune {

namespace {

constexpr std::array<int, 12> month_days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int days_in_month(int year, int month) {
  if (month != 2) return month_days[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

// Decimal numbers separated by `separator`; nothing when a piece is empty or not digits.
std::optional<std::vector<int>> numbers(STR text, char separator) {
  std::vector<int> out;
  for (;;) {
    const std::size_t end = text.find(separator);
    const STR piece = text.substr(0, end);
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    out.push_back(value);
    if (end == STR::npos) return out;
    text.remove_prefix(end + 1);
  }
}

std::int64_t relative_time(STR text, std::int64_t now) {
  if (text.empty()) return now;
  const std::size_t colon = text.find(':');
  if (colon == STR::npos) {
    const std::optional<std::vector<int>> minutes = numbers(text, '\0');
    return minutes ? now + 60LL * (*minutes)[0] : 0;
  }
  const std::optional<std::vector<int>> minute = numbers(text.substr(colon + 1), '\0');
  const std::optional<std::vector<int>> before = numbers(text.substr(0, colon), '.');
  if (!minute || !before || before->size() > 2 || (*minute)[0] >= 60) return 0;
  const int hours = before->back();
  const int days = before->size() == 2 ? before->front() : 0;
  if (days != 0 && hours > 23) return 0;
  return now + 86400LL * days + 3600LL * hours + 60LL * (*minute)[0];
}

// The parts of an absolute form; -1 where the text gave none.
struct AbsoluteForm {
  int year = -1, month = -1, day = -1, hour = 0, minute = 0;
  bool has_time = false;
};

std::optional<AbsoluteForm> absolute_form(STR text) {
  AbsoluteForm form;
  const std::size_t colon = text.find(':');
  std::optional<std::vector<int>> dated;
  if (colon != STR::npos) {
    const std::optional<std::vector<int>> minute = numbers(text.substr(colon + 1), '\0');
    dated = numbers(text.substr(0, colon), '.');
    if (!minute || !dated || dated->size() > 4) return std::nullopt;
    form.has_time = true;
    form.minute = (*minute)[0];
    form.hour = dated->back();
    dated->pop_back();
  } else {
    dated = numbers(text, '.');
    if (!dated || dated->size() > 3) return std::nullopt;
  }
  const std::vector<int>& d = *dated;
  if (!d.empty()) form.day = d.back();
  if (d.size() >= 2) form.month = d[d.size() - 2];
  if (d.size() == 3) form.year = d[0] >= 70 ? 1900 + d[0] : 2000 + d[0];
  if (form.hour > 23 || form.minute >= 60) return std::nullopt;
  if (form.month != -1 && (form.month < 1 || form.month > 12)) return std::nullopt;
  if (form.day != -1 && (form.day < 1 || form.day > month_days[(form.month == -1 ? 1 : form.month) - 1]))
    return std::nullopt;
  if (form.year != -1 && d[0] > 99) return std::nullopt;
  return form;
}

std::int64_t absolute_time(const AbsoluteForm& form, std::int64_t now) {
  const os::LocalTime today = os::local_time(now);
  const int minute_now = today.hour * 60 + today.minute;
  const int minute_then = form.hour * 60 + form.minute;
  const bool earlier_today = minute_then * 60 < minute_now * 60 + today.second;
  int year = today.year, month = today.month, day = today.day;
  if (form.day == -1) {
    if (earlier_today) ++day;  // carries into the next month when it must
  } else if (form.month == -1) {
    day = form.day;
    if (day < today.day || (day == today.day && earlier_today)) ++month;
    if (month > 12) {
      month = 1;
      ++year;
    }
    if (day > days_in_month(year, month)) {
      day = 1;
      ++month;
    }
  } else {
    day = form.day;
    month = form.month;
    if (form.year != -1) {
      year = form.year;
    } else {
      const bool past = month < today.month || (month == today.month && day < today.day) ||
                        (month == today.month && day == today.day && earlier_today);
      if (past) ++year;
    }
  }
  return os::local_seconds(year, month, day, form.hour, form.minute);
}

}  // namespace

std::int64_t setptr_parse_time(STR text) {
  const std::int64_t now = os::clock_seconds();
  if (!text.empty() && text[0] == '+') return relative_time(text.substr(1), now);
  const std::optional<AbsoluteForm> form = absolute_form(text);
  return form ? absolute_time(*form, now) : 0;
}

std::string defer_delay_text(std::int64_t when) {
  const std::int64_t left = when - os::clock_seconds();
  if (left <= 0) return "      ";
  if (left / 3600 < 1000) {
    char text[16];
    std::snprintf(text, sizeof text, "%3d:%02d", static_cast<int>(left / 3600),
                  static_cast<int>(left % 3600 / 60));
    return text;
  }
  std::string text = startup_text(msg::defer_far);
  if (text.size() > 6) text.resize(6);
  return text;
}

}  // namespace kestrune
