#include "device/print_channel.h"

#include <cstdlib>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/channel_maps.h"
#include "device/console.h"
#include "device/terminfo.h"
#include "fileorg/directory/names.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "os/files/directory.h"
#include "os/terminal.h"
#include "platform/segments/process_segment.h"

namespace kestrune {

std::array<ChannelEntry, channel_count> Pctrl;
int Printer = 1;
int print_channel = 0;
OutputSwitches output_switches;
HeadingTexts heading_texts;

namespace {

HoldFileStore* hold_store = nullptr;

// The store used when no account has plugged in its own: &HOLD& in the account directory,
// with no counter.
class AccountDirectoryHoldStore final : public HoldFileStore {
 public:
  std::optional<std::string> directory() override {
    const std::string path = "&HOLD&";
    os::FileInfo info;
    if (os::path_info(path, info).ok()) {
      if (!info.is_directory) return std::nullopt;
    } else if (!os::make_directory(path, 0777).ok()) {
      return std::nullopt;
    }
    return path;
  }
  std::optional<int> take_next_number() override { return std::nullopt; }
};

HoldFileStore& store() {
  static AccountDirectoryHoldStore fallback;
  return hold_store ? *hold_store : fallback;
}

int units_in_use() {
  int n = 0;
  for (const ChannelEntry& e : Pctrl)
    if (e.unit && (e.unit->flags & pu::in_use)) ++n;
  return n;
}

void open_device(PrintUnit& unit, OutputStream& stream, bool append) {
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = !append;
  options.append = append;
  options.mode = 0666;
  const os::Result fd = os::open_file(unit.path, options);
  if (!fd.ok()) fatal_reopen(unit.path, fd.error);
  stream.attach(static_cast<int>(fd.value), unit.path, true);
  if (NLSon && !unit.map_name.empty()) {
    MapPair pair;
    if (NLSfindmap(unit.map_name, pair) != 0) fatal(msg::map_unknown, unit.map_name);
    unit.map = pair.output;
  }
  unit.descriptor = stream.fd();
}

void reset_page_state(PrintUnit& unit) {
  unit.line = 0;
  unit.page = 0;
  unit.heading_lines = 0;
  unit.footing_lines = 0;
  unit.heading.reset();
  unit.footing.reset();
}

void set_paging_from_request(PrintUnit& unit) {
  unit.flags = (unit.flags & ~pu::paging) | ((unit.flags & pu::paging_requested) ? pu::paging : 0);
}

}  // namespace

void set_hold_file_store(HoldFileStore* s) { hold_store = s; }

std::optional<std::string> hold_file_directory() { return store().directory(); }

void reopen_unit_stream(PrintUnit& unit, OutputStream& stream) { open_device(unit, stream, true); }

// ---- OutputStream

OutputStream::~OutputStream() { close(); }

void OutputStream::attach(int fd, std::string path, bool owned) {
  close();
  fd_ = fd;
  owned_ = owned;
  path_ = std::move(path);
  terminal_ = os::is_terminal(fd);
  error_ = 0;
}

void OutputStream::write(STR bytes) {
  if (fd_ < 0) return;
  buffer_.append(bytes);
  // A pipe or file gets large writes: a million short lines cost a few thousand calls.
  if (buffer_.size() >= 64 * 1024) flush();
}

bool OutputStream::flush() {
  if (fd_ < 0 || buffer_.empty()) return error_ == 0;
  const os::Result r = os::write_stream(fd_, buffer_);
  buffer_.clear();
  if (!r.ok()) error_ = r.error;
  return r.ok();
}

void OutputStream::close() {
  if (fd_ < 0) return;
  flush();
  if (owned_) (void)os::close_file(fd_);
  fd_ = -1;
  owned_ = false;
}

// ---- units

void ptr_defaults(PrintUnit& unit) {
  const std::uint32_t flags = unit.flags;
  const int channel = unit.channel;
  unit = PrintUnit{};
  unit.channel = channel;
  unit.flags = (flags & 0xF03E3260u) | 0x203260u;
}

void compute_body_lines(PrintUnit& unit) {
  // The pause's prompt takes the last line of a page that pauses with it.
  const int pause_line = (unit.flags & pu::pause) && output_switches.page_message ? 1 : 0;
  unit.body_lines = unit.length - pause_line - unit.heading_lines - unit.footing_lines - unit.bottom_margin -
                    unit.top_margin;
}

void Pmake(PrintUnit& unit, int channel, bool only_copy) {
  if (channel == 257 && Pctrl[1].unit && (Pctrl[1].unit->flags & pu::in_use))
    unit = *Pctrl[1].unit;
  else
    unit = print_template();
  unit.flags &= ~(pu::in_use | pu::open);
  switch (unit.mode) {
    case OutputMode::none:
      if (only_copy) break;
      unit.heading.reset();
      unit.footing.reset();
      unit.name.clear();
      unit.form.clear();
      unit.printer.clear();
      unit.extra.clear();
      if (NLSon) {
        unit.map_name.clear();
        unit.map = nullptr;
      }
      break;
    case OutputMode::spooler:
      if (only_copy) break;
      unit.heading.reset();
      unit.footing.reset();
      unit.path.clear();
      unit.flags |= 0x200200u;
      break;
    case OutputMode::device: ptr_defaults(unit); break;
    case OutputMode::hold_file: {
      char name[16];
      std::snprintf(name, sizeof name, "P#%04d", (channel - 1) & 0xFFFF);
      unit.name = name;
      unit.heading.reset();
      unit.footing.reset();
      unit.path.clear();
      unit.form.clear();
      unit.printer.clear();
      unit.extra.clear();
      if (NLSon) unit.map_name.clear();
      break;
    }
  }
  unit.newline = "\r\n";
  unit.form_feed = "\f";
  unit.channel = channel;
  compute_body_lines(unit);
}

void terminal_channel_init() {
  ChannelEntry& e = Pctrl[0];
  if (!e.unit) e.unit = std::make_unique<PrintUnit>();
  if (!e.stream) {
    e.stream = std::make_unique<OutputStream>();
    e.stream->attach(console.output_fd, "standard output", false);
  }
  PrintUnit& u = *e.unit;
  u = PrintUnit{};
  u.channel = 0;
  u.mode = OutputMode::none;
  u.width = term.width;
  u.length = term.length;
  u.top_margin = term.top_margin;
  u.bottom_margin = term.bottom_margin;
  u.newline = "\n";
  terminal_channel_description_changed();
  u.flags = pu::in_use | pu::open | pu::persistent;
  if (console.output_is_terminal) u.flags |= pu::terminal | pu::pause;
  output_switches.terminal_pause = console.output_is_terminal;
  // Until the channel's first open the screen keeps a line for the pause, whatever its output.
  u.body_lines = u.length - u.top_margin - u.bottom_margin - 1;
}

void terminal_stream_attach(int fd) {
  ChannelEntry& e = Pctrl[0];
  if (!e.stream) e.stream = std::make_unique<OutputStream>();
  e.stream->flush();
  e.stream->attach(fd, "standard output", false);
}

void terminal_channel_description_changed() {
  // A screen is cleared between pages; a pipe or file gets no screen control.
  if (Pctrl[0].unit)
    Pctrl[0].unit->form_feed =
        console.output_is_terminal ? std::string(Terminfo->string(cap::clear_screen)) : "";
}

std::string hold_next_number(STR name) {
  const int number = store().take_next_number().value_or(1);
  std::string text = std::to_string(number);
  if (text.size() > 4) text.resize(4);
  std::string result = std::string(name) + "_" + text;
  // The installation's text of the message, its line ends as the terminal's lines.
  const std::string message = zegetmsg(msg::hold_file_name.number, result);
  STR said = message;
  if (said.ends_with('\n')) said.remove_suffix(1);
  for (;;) {
    const std::size_t end = std::min(said.find('\n'), said.size());
    Pprint(0, said.substr(0, end));
    Pcrlf(0);
    if (end == said.size()) break;
    said.remove_prefix(end + 1);
  }
  return result;
}

std::string hold_file_path(PrintUnit& unit) {
  const std::optional<std::string> dir = store().directory();
  if (!dir) fatal(msg::hold_file_missing, "&HOLD&");
  std::string record = unit.name;
  if (unit.flags & pu::numbered_hold) record = hold_next_number(record);
  // A hold file is a record of &HOLD&: its name is the record's OS name, so that LIST &HOLD&
  // shows it under the name it was given.
  unit.path = *dir + "/" + ze_to_unix(*dir, record);
  if (NLSon) {
    // The map of hold files, unless they are kept unmapped, is the hold file's.
    int status = 0;
    const std::string map = Pget_hold_map(status);
    if (status == 0 && !map.empty() && map != "NONE") unit.map_name = map;
    if (unit.map_name.empty()) unit.map_name = NLSdefdirmap;
  }
  return unit.path;
}

std::uint32_t Popen(int channel) {
  if (channel < 0 || channel >= channel_count) channel = 0;
  ChannelEntry& e = Pctrl[channel];
  if (channel == 0 && !e.unit) terminal_channel_init();
  if (!e.unit) {
    if (units_in_use() >= unit_slots) fatal(msg::print_units_full);
    auto unit = std::make_unique<PrintUnit>();
    Pmake(*unit, channel, false);
    if (channel == 1) {
      unit->width = term.printer_width;
      unit->length = term.printer_length;
    }
    unit->flags |= pu::in_use;
    compute_body_lines(*unit);
    e.unit = std::move(unit);
    e.stream = std::make_unique<OutputStream>();
  }
  PrintUnit& u = *e.unit;
  if (u.mode == OutputMode::spooler && spool_job_foreign(channel))
    fatal(msg::spool_job_not_owned, channel - 1);
  if (!(u.flags & pu::persistent)) u.flags &= ~pu::printed;
  u.flags |= pu::line_start | pu::top_pending;
  u.flags &= ~pu::pause;
  if (channel == 0 && output_switches.terminal_pause && console.output_is_terminal) u.flags |= pu::pause;
  set_paging_from_request(u);
  reset_page_state(u);
  if (!e.stream->is_open()) {
    switch (u.mode) {
      case OutputMode::none: break;
      case OutputMode::spooler:
        if (!e.job) spool_open(channel);
        break;
      case OutputMode::device: open_device(u, *e.stream, false); break;
      case OutputMode::hold_file:
        hold_file_path(u);
        open_device(u, *e.stream, true);
        break;
    }
  }
  if (e.stream->is_open() && e.stream->is_terminal())
    u.flags |= pu::terminal;
  else if (channel != 0)
    u.flags &= ~pu::terminal;
  u.flags |= pu::open;
  u.level = output_switches.execution_level;
  compute_body_lines(u);
  return u.flags;
}

int Pclose(int channel) {
  if (channel < 0 || channel >= channel_count) return 0;
  ChannelEntry& e = Pctrl[channel];
  if (!e.unit || !(e.unit->flags & pu::open)) return 0;
  PrintUnit& u = *e.unit;
  const bool printer = channel != 0;
  const bool persistent = u.flags & pu::persistent;
  if ((u.flags & pu::paging) && !(u.flags & pu::top_pending) && (u.footing || (printer && persistent))) {
    // The page's end leaves the next page's top pending; the newline after it goes out as it
    // stands (hush and diversion apply on the terminal), so that closing prints no heading.
    Peject(channel);
    channel_newline(channel);
  }
  if (e.stream->is_open()) {
    e.stream->flush();
    if (!persistent) e.stream->close();
  }
  const int result = persistent ? 0 : spool_close(channel);
  u.heading.reset();
  u.footing.reset();
  if (!persistent) u.path.clear();
  if (printer) {
    if (persistent)
      u.flags = (u.flags | pu::top_pending | pu::printed) & ~pu::pause;
    else
      u.flags &= ~pu::open;
  } else {
    u.flags &= ~(pu::printed | pu::top_pending | pu::pause);
    if (output_switches.terminal_pause && console.output_is_terminal) u.flags |= pu::pause;
  }
  set_paging_from_request(u);
  reset_page_state(u);
  compute_body_lines(u);
  return result;
}

void Plevel(int level) {
  for (int channel = channel_count - 1; channel >= 0; --channel) {
    const ChannelEntry& e = Pctrl[channel];
    if (!e.unit || !(e.unit->flags & pu::open) || e.unit->level < level) continue;
    Pclose(channel);
    // The terminal goes back to the job's terminal map.
    const std::string& terminal_map = job_map_names().terminal;
    if (channel == 0 && NLSon && !terminal_map.empty() && e.unit->map_name != terminal_map &&
        !set_terminal_map(terminal_map)) {
      NLSon = 0;
      fatal(msg::map_unknown, terminal_map);
    }
  }
}

void print_channels_reset() {
  flush_all_output();
  for (ChannelEntry& e : Pctrl) e = ChannelEntry{};
  output_switches = OutputSwitches{};
  heading_texts = HeadingTexts{};
  error_queue_reset();
  Printer = 1;
}

void flush_all_output() {
  for (ChannelEntry& e : Pctrl)
    if (e.stream) e.stream->flush();
}

namespace {
// What is still buffered goes out when the process ends.
struct FlushAtExit {
  ~FlushAtExit() { flush_all_output(); }
} flush_at_exit;
}  // namespace

}  // namespace kestrune
