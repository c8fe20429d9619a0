#include "device/print/job_print_state.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/channel_maps.h"
#include "device/print_channel.h"
#include "nls/session/session.h"
#include "platform/segments/process_segment.h"

namespace kestrune {
namespace {

// A text of a shared unit. A text too long for its place is not handed over (`fits` false).
template <std::size_t N>
struct SharedText {
  std::uint32_t size;
  bool present;
  bool fits;
  char bytes[N];

  void put(const std::optional<std::string>& text) {
    present = text.has_value();
    fits = !text || text->size() <= N;
    size = fits && text ? static_cast<std::uint32_t>(text->size()) : 0;
    if (size > 0) std::memcpy(bytes, text->data(), size);
  }
  std::optional<std::string> get() const {
    if (!present || !fits) return std::nullopt;
    return std::string(bytes, size);
  }
};

struct SharedUnit {
  bool in_use;  // the channel has a unit
  std::uint32_t flags;
  std::int32_t copies, first_page, last_page, width, length, top_margin, bottom_margin, line, footing_lines,
      heading_lines, body_lines, mode, priority, level, page, font_size, tab_width, job, owner_pid;
  std::int64_t defer_time;
  double line_spacing;
  SharedText<4096> heading, footing, path;
  SharedText<256> name, form, printer, extra, newline, form_feed, map_name, font;
};

// The channels a unit can be on: the terminal, and print units 0 to 256.
struct JobPrintState {
  std::int32_t published;  // 1 once a process has copied its channels here
  std::array<SharedUnit, channel_count> units;
  bool hush, divert, divert_only;
  std::int32_t break_inhibit;
  SharedText<4096> divert_path;
  SharedText<256> terminal_map, aux_map;
};

const bool area = register_process_area({"print.channels", sizeof(JobPrintState), nullptr});

JobPrintState* job_state() {
  const std::span<std::byte> bytes = process_area("print.channels");
  return bytes.size() >= sizeof(JobPrintState) ? reinterpret_cast<JobPrintState*>(bytes.data()) : nullptr;
}

void put_unit(SharedUnit& to, const PrintUnit& u) {
  to.in_use = true;
  to.flags = u.flags;
  to.copies = u.copies;
  to.first_page = u.first_page;
  to.last_page = u.last_page;
  to.width = u.width;
  to.length = u.length;
  to.top_margin = u.top_margin;
  to.bottom_margin = u.bottom_margin;
  to.line = u.line;
  to.footing_lines = u.footing_lines;
  to.heading_lines = u.heading_lines;
  to.body_lines = u.body_lines;
  to.mode = static_cast<std::int32_t>(u.mode);
  to.priority = u.priority;
  to.level = u.level;
  to.page = u.page;
  to.font_size = u.font_size;
  to.tab_width = u.tab_width;
  to.job = u.job;
  to.owner_pid = u.owner_pid;
  to.defer_time = u.defer_time;
  to.line_spacing = u.line_spacing;
  to.heading.put(u.heading);
  to.footing.put(u.footing);
  to.path.put(u.path);
  to.name.put(u.name);
  to.form.put(u.form);
  to.printer.put(u.printer);
  to.extra.put(u.extra);
  to.newline.put(u.newline);
  to.form_feed.put(u.form_feed);
  to.map_name.put(u.map_name);
  to.font.put(u.font);
}

void get_unit(PrintUnit& u, const SharedUnit& from, int channel) {
  u.flags = from.flags;
  u.channel = channel;
  u.copies = from.copies;
  u.first_page = from.first_page;
  u.last_page = from.last_page;
  u.width = from.width;
  u.length = from.length;
  u.top_margin = from.top_margin;
  u.bottom_margin = from.bottom_margin;
  u.line = from.line;
  u.footing_lines = from.footing_lines;
  u.heading_lines = from.heading_lines;
  u.body_lines = from.body_lines;
  u.mode = static_cast<OutputMode>(from.mode);
  u.priority = from.priority;
  u.level = from.level;
  u.page = from.page;
  u.font_size = from.font_size;
  u.tab_width = from.tab_width;
  u.job = from.job;
  u.owner_pid = from.owner_pid;
  u.defer_time = from.defer_time;
  u.line_spacing = from.line_spacing;
  u.heading = from.heading.get();
  u.footing = from.footing.get();
  u.path = from.path.get().value_or("");
  u.name = from.name.get().value_or("");
  u.form = from.form.get().value_or("");
  u.printer = from.printer.get().value_or("");
  u.extra = from.extra.get().value_or("");
  u.newline = from.newline.get().value_or("\r\n");
  u.form_feed = from.form_feed.get().value_or("\f");
  u.map_name = from.map_name.get().value_or("");
  u.font = from.font.get().value_or("");
  u.map = nullptr;
}

bool writes_to_a_file(const PrintUnit& u) {
  return (u.mode == OutputMode::hold_file || u.mode == OutputMode::device) && !u.path.empty();
}

// A printer channel as the segment shows it. The terminal channel keeps its own stream and
// description: only its page state and headings come from the segment.
void adopt_channel(int channel, const SharedUnit& from) {
  ChannelEntry& e = Pctrl[channel];
  if (channel == 0) {
    if (!e.unit || !from.in_use) return;
    PrintUnit& u = *e.unit;
    u.line = from.line;
    u.page = from.page;
    u.heading_lines = from.heading_lines;
    u.footing_lines = from.footing_lines;
    u.heading = from.heading.get();
    u.footing = from.footing.get();
    constexpr std::uint32_t page_flags = pu::top_pending | pu::line_start | pu::paging | pu::paging_requested;
    u.flags = (u.flags & ~page_flags) | (from.flags & page_flags);
    compute_body_lines(u);
    return;
  }
  if (e.stream) e.stream->close();
  if (!from.in_use) {
    e = ChannelEntry{};
    return;
  }
  if (!e.unit) e.unit = std::make_unique<PrintUnit>();
  if (!e.stream) e.stream = std::make_unique<OutputStream>();
  get_unit(*e.unit, from, channel);
  PrintUnit& u = *e.unit;
  u.descriptor = -1;
  if ((u.flags & pu::open) && writes_to_a_file(u)) reopen_unit_stream(u, *e.stream);
}

// The job's terminal and auxiliary printer maps; the terminal channel maps through the terminal's.
void adopt_map_names(const JobPrintState& job) {
  JobMapNames& names = job_map_names();
  names.aux = job.aux_map.get().value_or(names.aux);
  const std::string terminal = job.terminal_map.get().value_or(names.terminal);
  if (terminal == names.terminal) return;
  if (NLSon && !terminal.empty())
    (void)set_terminal_map(terminal);
  else
    names.terminal = terminal;
}

}  // namespace

void job_print_state_clear() {
  if (JobPrintState* job = job_state()) job->published = 0;
}

void job_print_state_publish() {
  JobPrintState* job = job_state();
  if (!job) return;
  flush_all_output();
  for (int channel = 0; channel < channel_count; ++channel) {
    const ChannelEntry& e = Pctrl[channel];
    SharedUnit& to = job->units[static_cast<std::size_t>(channel)];
    if (e.unit)
      put_unit(to, *e.unit);
    else
      to.in_use = false;
  }
  job->hush = output_switches.hush;
  job->divert = output_switches.divert;
  job->divert_only = output_switches.divert_only;
  job->break_inhibit = output_switches.break_inhibit;
  job->divert_path.put(divert_path());
  job->terminal_map.put(job_map_names().terminal);
  job->aux_map.put(job_map_names().aux);
  job->published = 1;
}

void job_print_state_adopt() {
  const JobPrintState* job = job_state();
  if (!job || !job->published) return;
  flush_all_output();
  for (int channel = 0; channel < channel_count; ++channel)
    adopt_channel(channel, job->units[static_cast<std::size_t>(channel)]);
  output_switches.hush = job->hush;
  output_switches.break_inhibit = job->break_inhibit;
  adopt_map_names(*job);
  const std::optional<std::string> path = job->divert_path.get();
  if (path != divert_path()) {
    if (!divert_open(path.value_or(""))) {
      warning(msg::hold_file_lost, path.value_or(""));
      output_switches.divert = output_switches.divert_only = false;
      return;
    }
  }
  output_switches.divert = job->divert && path.has_value();
  output_switches.divert_only = job->divert_only && output_switches.divert;
}

}  // namespace kestrune
