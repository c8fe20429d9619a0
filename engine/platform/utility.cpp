#include "platform/utility.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "os/file.h"
#include "os/shared/shared.h"

namespace kestrune {
namespace {

std::string& log_path() {
  static std::string path;
  return path;
}

// Seconds that local time is ahead of UTC, as noted when the log was named.
std::int64_t utc_offset = 0;

// Days since 1970-01-01 of a civil date, and the reverse (the proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

void note_utc_offset() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (!local) return;
  const std::int64_t as_local =
      days_from_civil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) * 86400 +
      local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  utc_offset = as_local - static_cast<std::int64_t>(now);
}

// A line built in place, for the fault handler.
class FixedLine {
 public:
  void add(std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof bytes_ - size_);
    std::copy_n(text.data(), n, bytes_ + size_);
    size_ += n;
  }
  void add_number(std::int64_t value, int width) {
    char digits[24];
    int count = 0;
    const bool negative = value < 0;
    std::uint64_t rest = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (negative) add("-");
    for (int pad = count; pad < width; ++pad) add("0");
    while (count > 0) add(std::string_view(&digits[--count], 1));
  }
  std::string_view text() const { return std::string_view(bytes_, size_); }
  // Ends the line with one new line, in the last byte when the line is full.
  void end_line() {
    while (size_ > 0 && bytes_[size_ - 1] == '\n') --size_;
    if (size_ == sizeof bytes_) --size_;
    bytes_[size_++] = '\n';
  }

 private:
  char bytes_[512];
  std::size_t size_ = 0;
};

void write_entry(std::string_view source, std::string_view kind, std::string_view text) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now))
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
  std::string line = std::string(stamp) + " " + std::to_string(os::process_id()) + " " + std::string(source) +
                     " " + std::string(kind) + ": " + std::string(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line += '\n';
  int fd = 2;
  if (!log_path().empty()) {
    const os::Result opened = os::open_file(
        log_path(),
        {.access = os::Access::write, .create = true, .append = true, .mode = shared_object_mode});
    if (opened.ok()) fd = static_cast<int>(opened.value);
  }
  (void)os::write_all(fd, line);
  if (fd != 2) (void)os::close_file(fd);
}

}  // namespace

void set_event_log(const std::string& path) {
  note_utc_offset();
  log_path() = path;
}

void log_diagnostic(std::string_view source, std::string_view text) { write_entry(source, "note", text); }

void log_event(std::string_view source, EventKind kind, std::string_view text) {
  write_entry(source, kind == EventKind::error ? "error" : "information", text);
}

void log_event_in_fault(std::string_view source, std::string_view text) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) + utc_offset;
  std::int64_t days = now / 86400, seconds = now % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0, day = 0;
  civil_from_days(days, year, month, day);
  FixedLine line;
  line.add_number(year, 4);
  line.add("-");
  line.add_number(month, 2);
  line.add("-");
  line.add_number(day, 2);
  line.add(" ");
  line.add_number(seconds / 3600, 2);
  line.add(":");
  line.add_number(seconds / 60 % 60, 2);
  line.add(":");
  line.add_number(seconds % 60, 2);
  line.add(" ");
  line.add_number(os::process_id(), 1);
  line.add(" ");
  line.add(source);
  line.add(" error: ");
  line.add(text);
  line.end_line();
  int fd = 2;
  if (!log_path().empty()) {
    const os::Result opened = os::open_file(
        log_path(),
        {.access = os::Access::write, .create = true, .append = true, .mode = shared_object_mode});
    if (opened.ok()) fd = static_cast<int>(opened.value);
  }
  (void)os::write_all(fd, std::span<const char>(line.text().data(), line.text().size()));
  if (fd != 2) (void)os::close_file(fd);
}

}  // namespace kestrune
