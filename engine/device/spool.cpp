#include "device/spool.h"

#include <cstdio>
#include <memory>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/banner_font.h"
#include "device/channel_maps.h"
#include "device/cups_queue.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "nls/map.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/clock.h"
#include "os/process/identity.h"
#include "os/process/login_name.h"
#include "os/shared/shared.h"

namespace kestrune {

struct SpoolJob {
  CupsJob job;
  bool text = false;
  std::string queue;
  int page = 1;
  int line_number = 0;
  int column = 0;
  bool line_start = true;
  // The process that started the job: a child that inherited the channel writes nothing into it.
  std::int32_t owner = os::process_id();
};

void SpoolJobDeleter::operator()(SpoolJob* job) const { std::default_delete<SpoolJob>()(job); }

namespace {

constexpr STR default_destination = "ZEDEFAULT";
constexpr STR default_document = "Kestrune";
constexpr STR text_filter_font = "monospace";

PrintUnit& unit_of(int channel) { return *Pctrl[channel].unit; }
SpoolJob& job_of(int channel) { return *Pctrl[channel].job; }

std::string destination_of(const PrintUnit& unit) {
  if (!unit.printer.empty()) return unit.printer;
  if (!unit.form.empty()) return unit.form;
  return std::string(default_destination);
}

// The printer a message names: as the destination, without looking it up.
std::string printer_named(const PrintUnit& unit) { return destination_of(unit); }

QueueInfo find_queue(const PrintUnit& unit) {
  const std::string name = destination_of(unit);
  QueueInfo info;
  QueueLookup found = cups_find_queue(name, info);
  if (found == QueueLookup::no_queue && name == default_destination) {
    std::string fallback;
    found = cups_default_queue(fallback);
    if (found == QueueLookup::found) found = cups_find_queue(fallback, info);
  }
  if (found == QueueLookup::unreachable) fatal(msg::spool_unreachable, cups_error_text());
  if (found == QueueLookup::no_queue) fatal(msg::spool_no_queue, name);
  return info;
}

bool text_job(const PrintUnit& unit, const QueueInfo& queue) {
  if (unit.flags & pu::force_gdi) return true;
  if (unit.flags & pu::force_raw) return false;
  return queue.takes_text() && !queue.raw();
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The time of day of `when`, in UTC, as the service reads a time to hold a job until.
std::string hold_until(std::int64_t when) {
  const std::int64_t seconds = ((when % 86400) + 86400) % 86400;
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds % 3600 / 60));
  return text;
}

JobOptions job_options(const PrintUnit& unit, bool text) {
  JobOptions options{{"job-sheets", "none"}};
  if (unit.copies > 0) options.emplace_back("copies", std::to_string(unit.copies));
  if (!unit.printer.empty() && !unit.form.empty()) options.emplace_back("media", unit.form);
  if (unit.priority != 0)
    options.emplace_back("job-priority", std::to_string(spool_job_priority(unit.priority)));
  if (unit.flags & (pu::hold_1 | pu::hold_2))
    options.emplace_back("job-hold-until", "indefinite");
  else if (unit.defer_time != 0)
    options.emplace_back("job-hold-until", hold_until(unit.defer_time));
  if (!text) return options;
  if (unit.font_size > 0) {
    const double factor = unit.line_spacing > 0 ? unit.line_spacing : 1.0;
    options.emplace_back("cpi", number_text(120.0 / unit.font_size));
    options.emplace_back("lpi", number_text(72.0 / (unit.font_size * 1.2 * factor)));
  }
  // Our lines and pages are laid out already: the filter adds no margins of its own.
  for (const char* side : {"page-left", "page-right", "page-top", "page-bottom"})
    options.emplace_back(side, "0");
  return options;
}

// The text filter prints one monospaced font: a face, bold or italic asked for is named.
void font_notice(const PrintUnit& unit) {
  if (unit.font.empty() && !(unit.flags & (pu::bold | pu::italic))) return;
  std::string asked = unit.font.empty() ? std::string(text_filter_font) : unit.font;
  if (unit.flags & pu::bold) asked += " bold";
  if (unit.flags & pu::italic) asked += " italic";
  printmsg(msg::spool_font_not_used, asked, text_filter_font);
}

void raw_job_map(PrintUnit& unit) {
  if (!NLSon || unit.map) return;
  if (unit.map_name.empty()) {
    int status = 0;
    unit.map_name = Pget_printer_map(unit.printer, status);
    if (status != 0 || unit.map_name.empty()) unit.map_name = NLSdefptrmap;
  }
  if (unit.map_name.empty()) return;
  MapPair pair;
  if (NLSfindmap(unit.map_name, pair) != 0) fatal(msg::map_unknown, unit.map_name);
  unit.map = pair.output;
}

std::string newline_of(const PrintUnit& unit, const SpoolJob& job) { return job.text ? "\n" : unit.newline; }

[[noreturn]] void output_failed(int channel) {
  PrintUnit& unit = unit_of(channel);
  SpoolJob& job = job_of(channel);
  printmsg(msg::spool_write_failed, job.job.error());
  printmsg(msg::spool_job_named, job.job.id(), printer_named(unit));
  job.job.cancel();
  Pctrl[channel].job.reset();
  unit.flags &= ~pu::open;
  fatal(msg::spool_output_failed);
}

void emit(int channel, STR bytes) {
  if (!job_of(channel).job.write(bytes)) output_failed(channel);
}

void advance(int channel, int lines) {
  const std::string newline = newline_of(unit_of(channel), job_of(channel));
  for (int i = 0; i < lines; ++i) emit(channel, newline);
}

bool in_page_range(const PrintUnit& unit, const SpoolJob& job) {
  return job.page >= unit.first_page && (unit.last_page <= 0 || job.page <= unit.last_page);
}

void write_line_number(int channel) {
  SpoolJob& job = job_of(channel);
  char text[24];
  std::snprintf(text, sizeof text, "%05d   ", ++job.line_number);
  emit(channel, text);
  job.column += 8;
}

// Columns of `text` on the page: characters under NLS, else bytes.
int columns_of(STR text) {
  if (!NLSon) return static_cast<int>(text.size());
  int n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string expand_tabs(const PrintUnit& unit, int column, STR text) {
  const int width = unit.tab_width > 0 ? unit.tab_width : 8;
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\t') continue;
    const STR segment = text.substr(start, i - start);
    out.append(segment);
    column += columns_of(segment);
    if (i < text.size()) {
      const int blanks = width - column % width;
      out.append(static_cast<std::size_t>(blanks), ' ');
      column += blanks;
    }
    start = i + 1;
  }
  return out;
}

// ---- the banner page

std::string big_row(STR text, int row) {
  std::string line;
  for (const char c : text.substr(0, 15)) {
    const auto code = static_cast<unsigned char>(c);
    const std::uint8_t dots = banner_glyph(code)[static_cast<std::size_t>(row)];
    const char ink = code < 32 || code == 127 ? '*' : c;
    for (int bit = 7; bit >= 0; --bit) line += (dots >> bit) & 1 ? ink : ' ';
  }
  return line;
}

bool has_high_bytes(STR text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Twelve rows of `text` in big letters; under NLS a text the font cannot show is framed instead.
std::vector<std::string> big_letters(STR text) {
  std::vector<std::string> rows;
  if (NLSon && has_high_bytes(text)) {
    const std::string stars(31, '*'), blanks(31, ' ');
    for (int row = 1; row <= 12; ++row)
      rows.push_back(row == 6 ? std::string(text) : row == 5 || row == 7 || row == 8 ? blanks : stars);
    return rows;
  }
  for (int row = 0; row < 12; ++row) rows.push_back(big_row(text, row));
  return rows;
}

// The runtime's form of a local time: "Tue Dec 29 23:05:09 2026".
std::string date_printed() {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const os::LocalTime t = os::local_time(os::clock_seconds());
  // Days since 1 January 1970 (a Thursday) of the civil date.
  const int y = t.month <= 2 ? t.year - 1 : t.year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const long days_since = static_cast<long>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  const int weekday = static_cast<int>(((days_since % 7) + 11) % 7);
  char text[40];
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", days[weekday], months[t.month - 1], t.day,
                t.hour, t.minute, t.second, t.year);
  return text;
}

void banner_page(int channel) {
  const PrintUnit& unit = unit_of(channel);
  const SpoolJob& job = job_of(channel);
  const std::string newline = newline_of(unit, job);
  const std::string user = os::login_name().value_or("");
  const std::string document = unit.name.empty() ? std::string(default_document) : unit.name;
  const std::string host = os::host_name().substr(0, 16);
  // The names that the operating system gives come into the internal character set under NLS.
  const std::string user_shown = NLSon ? NLSSTRmap(user, NLSos_ipmap, nullptr, map_mode::every_byte) : user;
  const std::string host_shown = NLSon ? NLSSTRmap(host, NLSos_ipmap, nullptr, map_mode::every_byte) : host;
  std::string page;
  auto blank_lines = [&](int n) {
    for (int i = 0; i < n; ++i) page += newline;
  };
  auto big = [&](STR text) {
    for (const std::string& row : big_letters(text)) page += row + newline;
  };
  blank_lines(6);
  big(user_shown);
  blank_lines(3);
  big(document);
  blank_lines(3);
  if (!host_shown.empty()) big(host_shown);
  blank_lines(6);
  const std::string indent(30, ' ');
  char id[16];
  std::snprintf(id, sizeof id, "%05d", job.job.id());
  page += indent + "Spool job id: " + id + newline;
  page += indent + "Account name: " + user + newline;
  page += indent + "Date printed: " + date_printed() + newline;
  page += unit.form_feed;
  emit(channel, page);
}

}  // namespace

bool spool_check(int channel) {
  const ChannelEntry& entry = Pctrl[channel];
  if (!entry.unit) return false;
  switch (entry.unit->mode) {
    case OutputMode::none: return false;
    case OutputMode::spooler: return !entry.job;
    case OutputMode::device:
    case OutputMode::hold_file: return !entry.stream || !entry.stream->is_open();
  }
  return false;
}

bool spool_job_foreign(int channel) {
  const ChannelEntry& entry = Pctrl[channel];
  if (entry.job) return entry.job->owner != os::process_id();
  // A process that took the channel over from the job's segment has the unit but not the job:
  // the owner it shows is the process that started it.
  const PrintUnit* unit = entry.unit.get();
  return unit && unit->mode == OutputMode::spooler && (unit->flags & pu::open) && unit->owner_pid != 0 &&
         unit->owner_pid != os::process_id();
}

int spool_job_priority(int priority) {
  int job = priority <= 10 ? 100 - priority : priority <= 243 ? 93 - (priority + 1) / 3 : 255 - priority;
  return job < 1 ? 1 : job > 100 ? 100 : job;
}

void spool_open(int channel) {
  ChannelEntry& entry = Pctrl[channel];
  PrintUnit& unit = *entry.unit;
  unit.flags &= ~pu::gdi_job;
  const QueueInfo queue = find_queue(unit);
  if (!unit.printer.empty() && !unit.form.empty() && !queue.has_media(unit.form))
    fatal(msg::spool_form_unknown, unit.printer, unit.form);
  const bool text = text_job(unit, queue);
  if (text)
    font_notice(unit);
  else
    raw_job_map(unit);
  std::unique_ptr<SpoolJob, SpoolJobDeleter> job(std::make_unique<SpoolJob>().release());
  job->text = text;
  job->queue = queue.name;
  const std::string document = unit.name.empty() ? std::string(default_document) : unit.name;
  if (!job->job.start(queue.name, document, job_options(unit, text),
                      text ? "text/plain" : "application/vnd.cups-raw"))
    fatal(msg::spool_job_refused, job->job.error());
  unit.job = job->job.id();
  unit.owner_pid = os::process_id();
  if (text) unit.flags |= pu::gdi_job;
  entry.job = std::move(job);
  if (!(unit.flags & pu::no_banner)) banner_page(channel);
  SpoolJob& started = *entry.job;
  started.page = 1;
  started.line_number = 0;
  started.column = 0;
  started.line_start = true;
}

int spool_close(int channel) {
  ChannelEntry& entry = Pctrl[channel];
  if (!entry.job) return 0;
  PrintUnit& unit = *entry.unit;
  std::unique_ptr<SpoolJob, SpoolJobDeleter> job = std::move(entry.job);
  unit.flags &= ~pu::gdi_job;
  unit.owner_pid = 0;
  if (!job->text && (unit.flags & pu::final_eject) && !job->job.write(unit.form_feed)) {
    printmsg(msg::spool_write_failed, job->job.error());
    printmsg(msg::spool_job_named, job->job.id(), printer_named(unit));
    job->job.cancel();
    return -1;
  }
  if (!job->job.finish()) {
    printmsg(msg::spool_end_failed, job->job.error());
    printmsg(msg::spool_job_named, job->job.id(), printer_named(unit));
    return -1;
  }
  if (unit.flags & pu::report_job) printmsg(msg::spool_job_id, job->job.id());
  return 0;
}

void spool_formfeed(int channel) {
  const PrintUnit& unit = unit_of(channel);
  SpoolJob& job = job_of(channel);
  const int finished = job.page++;
  job.line_start = true;
  job.column = 0;
  if (finished < unit.first_page || (unit.last_page > 0 && finished >= unit.last_page)) return;
  emit(channel, unit.form_feed);
}

void spool_newline(int channel) {
  const PrintUnit& unit = unit_of(channel);
  SpoolJob& job = job_of(channel);
  if (!in_page_range(unit, job)) return;
  const bool carriage_control = unit.flags & pu::carriage_control;
  if (job.line_start) {
    if (carriage_control) advance(channel, 1);
    if (unit.flags & pu::number_lines) write_line_number(channel);
  }
  if (!carriage_control) advance(channel, 1);
  job.column = 0;
  job.line_start = true;
}

void spool_write(int channel, STR text) {
  const PrintUnit& unit = unit_of(channel);
  SpoolJob& job = job_of(channel);
  if (!in_page_range(unit, job) || text.empty()) return;
  if (job.line_start) {
    if (unit.flags & pu::carriage_control) {
      const char control = text.front();
      text.remove_prefix(1);
      switch (control) {
        case '+': emit(channel, "\r"); break;
        case '0': advance(channel, 2); break;
        case '1': spool_formfeed(channel); break;
        default: advance(channel, 1); break;
      }
      if (!in_page_range(unit, job)) return;
    }
    job.line_start = false;
    if (unit.flags & pu::number_lines) write_line_number(channel);
  }
  if (text.empty()) return;
  std::string bytes;
  if (job.text) {
    bytes = expand_tabs(unit, job.column, text);
  } else if (NLSon && unit.map) {
    NLSSTRmap(text, unit.map, 0, bytes);
  } else {
    bytes = std::string(text);
  }
  job.column += columns_of(bytes);
  emit(channel, bytes);
}

}  // namespace kestrune
