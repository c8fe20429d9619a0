// The writers of the print channels: text, line ends, page ends and tops, the terminal's pause,
// control strings with their padding, DIVERT.OUT, HUSH and the capture of messages during SQL
// calls.

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/spool.h"
#include "device/terminal/cursor.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/terminal.h"
#include "platform/segments/process_segment.h"

namespace kestrune {
namespace {

OutputStream divert_stream;
const nls_map* divert_map = nullptr;
const nls_map* terminal_map = nullptr;

std::string queue;
int queue_count = 0;
bool queue_overflow = false;
constexpr std::size_t queue_size = 2048;

constexpr double padding_per_ms[16] = {0,    0.005, 0.008, 0.011, 0.013, 0.015, 0.02, 0.03,
                                       0.06, 0.12,  0.182, 0.244, 0.5,   1.0,   2.0,  5.0};

OutputSwitches& sw() { return output_switches; }

bool capture_test() {
  const std::uint32_t f = sw().exec_mode_flags;
  if (sw().sql_depth > ((f & exec_mode::no_terminal_paging) ? 1 : 0)) return true;
  return (f & exec_mode::capture_messages) && (f & (exec_mode::printing_fatal | exec_mode::printing_warning));
}

bool terminal_unpaged(int channel) {
  return channel == 0 && (sw().exec_mode_flags & exec_mode::no_terminal_paging);
}

PrintUnit& open_unit(int channel) {
  while (!Pctrl[channel].unit || !(Pctrl[channel].unit->flags & pu::open)) Popen(channel);
  return *Pctrl[channel].unit;
}

[[noreturn]] void output_lost(int channel, OutputStream& stream) {
  const int error = stream.error();
  stream.clear_error();
  // Nobody reads the terminal's output any more (a closed pipe, a hang-up): the process ends in
  // order, its locks released.
  if (channel == 0) fatal_reopen(stream.path(), error);
  stream.close();
  Pctrl[channel].unit->flags &= ~pu::open;
  fatal(msg::print_output_failed, channel - 1, stream.path(), os::error_text(error));
}

void check(int channel) {
  OutputStream& stream = *Pctrl[channel].stream;
  if (stream.error()) output_lost(channel, stream);
}

// The terminal's bytes go to standard output and the DIVERT.OUT copy, as HUSH and the
// diversion switches allow. `copy` is what DIVERT.OUT receives, unmapped.
void terminal_write(STR bytes, STR copy, bool padded) {
  if (sw().hush && !sw().divert_only) return;
  OutputStream& out = *Pctrl[0].stream;
  if (!sw().divert_only) {
    if (padded)
      tputs_padded(bytes, out, sw().speed_code);
    else
      out.write(bytes);
  }
  if (sw().divert && divert_stream.is_open()) {
    if (padded)
      tputs_padded(divert_map_text(copy, 0), divert_stream, 0);
    else
      divert_write(copy, 0);
  }
}

void printer_write(int channel, STR bytes, bool padded) {
  PrintUnit& u = *Pctrl[channel].unit;
  if (u.mode == OutputMode::spooler && Pctrl[channel].job) return spool_write(channel, bytes);
  if (u.mode == OutputMode::none || u.mode == OutputMode::spooler) return;
  if (padded)
    tputs_padded(bytes, *Pctrl[channel].stream, 0);
  else
    Pctrl[channel].stream->write(bytes);
}

void write_newline(int channel) {
  const PrintUnit& u = *Pctrl[channel].unit;
  if (channel == 0)
    terminal_write(u.newline, u.newline, false);
  else if (u.mode == OutputMode::spooler && Pctrl[channel].job)
    spool_newline(channel);
  else
    printer_write(channel, u.newline, false);
}

void write_form_feed(int channel) {
  const PrintUnit& u = *Pctrl[channel].unit;
  if (channel != 0 && u.mode == OutputMode::spooler && Pctrl[channel].job) return spool_formfeed(channel);
  if (channel != 0) return printer_write(channel, u.form_feed, false);
  if (!sw().hush && !terminal_unpaged(0)) Pctrl[0].stream->write(u.form_feed);
  if (sw().divert && divert_stream.is_open()) divert_stream.write(u.form_feed);
}

// Marks shown as the terminal's graphics for them.
std::string graphics_marks(STR text) {
  const STR graphics = cursor(-79, 0);
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b > 250 && static_cast<std::size_t>(255 - b) < graphics.size()) c = graphics[255 - b];
  }
  return out;
}

// The bytes of `text` as the unit writes them, into `out` in place of what it held.
void prepare_into(const PrintUnit& u, STR text, int kind, std::string& out) {
  const nls_map* map = u.channel == 0 ? terminal_map : u.map;
  const bool mapped_out = NLSon && map && kind != 2 && !(u.flags & pu::no_map);
  const bool graphics = kind == 1 && !u.map;
  out.clear();
  if (mapped_out && !graphics && !termEuroOn) {
    // Most lines: the text goes through the map as it stands.
    NLSSTRmap(text, map, kind == 1 ? 2 : 0, out);
    return;
  }
  std::string own = graphics ? graphics_marks(text) : std::string(text);
  if (termEuroOn && !own.empty())
    mapEuroString(own, static_cast<char>(systemEuro), static_cast<char>(terminalEuro));
  if (mapped_out)
    NLSSTRmap(own, map, kind == 1 ? 2 : 0, out);
  else
    out = std::move(own);
}

// Whether the unit writes `text` as it stands, as `prepare_into` and `diverted_copy` would give it:
// no euro characters to exchange, no marks to show as graphics (they are bytes above 250), and
// no output map or one that takes the text to itself.
bool written_as_is(const PrintUnit& u, STR text, int kind) {
  if (termEuroOn) return false;
  const nls_map* map = u.channel == 0 ? terminal_map : u.map;
  if (NLSon && map && kind != 2 && !(u.flags & pu::no_map)) return NLSmaps_to_itself(text, map);
  if (kind != 1 || u.map) return true;
  for (const char c : text)
    if (static_cast<unsigned char>(c) > 250) return false;
  return true;
}

// What DIVERT.OUT receives of a printed text: the text as the screen shows its marks and euro
// characters, before the terminal's map (DIVERT.OUT maps through its own).
std::string diverted_copy(const PrintUnit& u, STR text, int kind) {
  if (!sw().divert) return {};
  std::string copy = kind == 1 && !u.map ? graphics_marks(text) : std::string(text);
  if (termEuroOn && !copy.empty())
    mapEuroString(copy, static_cast<char>(systemEuro), static_cast<char>(terminalEuro));
  return copy;
}

// The buffer a printed line is prepared in, kept for its room. A line printed while another is
// being written (a prompt at a pause, say) has a buffer of its own.
class LineBuffer {
 public:
  LineBuffer() : text_(depth_ < kept_.size() ? kept_[depth_] : spare_) { ++depth_; }
  ~LineBuffer() { --depth_; }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  std::string& text() { return text_; }

 private:
  static inline std::array<std::string, 4> kept_;
  static inline std::size_t depth_ = 0;
  std::string spare_;
  std::string& text_;
};

void Pprint_core(int channel, STR text, int kind) {
  if (capture_test()) return Pcapture_text(text, 0);
  PrintUnit& u = open_unit(channel);
  if (u.flags & pu::top_pending) Pnewpage(channel);
  // Only the process that started a print job writes into it.
  if (channel != 0 && spool_job_foreign(channel)) fatal(msg::spool_job_not_owned, channel - 1);
  // A channel whose stream or job cannot take the text ends the process, as a stream that
  // cannot be opened again does.
  if (spool_check(channel)) fatal_reopen(Pctrl[channel].stream->path(), EBADF);
  check(channel);
  if (written_as_is(u, text, kind)) {
    // Most lines: the text goes into the stream's buffer as it stands, with no copy before.
    if (channel == 0)
      terminal_write(text, text, false);
    else
      printer_write(channel, text, false);
  } else {
    LineBuffer buffer;
    std::string& bytes = buffer.text();
    prepare_into(u, text, kind, bytes);
    if (channel == 0)
      terminal_write(bytes, diverted_copy(u, text, kind), false);
    else
      printer_write(channel, bytes, false);
  }
  u.flags = (u.flags & ~pu::line_start) | pu::printed;
}

void Pputs_core(int channel, STR text, int kind) {
  PrintUnit& u = open_unit(channel);
  if (channel != 0 && (u.mode == OutputMode::none || u.mode == OutputMode::spooler)) return;
  if (u.flags & pu::top_pending) Pnewpage(channel);
  check(channel);
  LineBuffer buffer;
  std::string& bytes = buffer.text();
  prepare_into(u, text, kind, bytes);
  if (channel == 0)
    terminal_write(bytes, text, true);
  else
    printer_write(channel, bytes, true);
  u.flags = (u.flags & ~pu::line_start) | pu::printed;
}

// A text of the installation's messages, as its first field: the pause shows what the home's
// catalogue says.
std::string message_text(const Message& message) {
  std::string record = readmsg(message.number);
  const std::vector<std::string> fields = record_fields(record);
  return fields.empty() ? record : fields.front();
}

bool quit_allowed() { return sw().break_inhibit == 0 || sw().break_override; }

// A long listing is a series of lines: the break key typed while it runs takes effect at the next
// line's end, where no output is half written. Not while a message is being printed, which may
// itself be the end of a command.
void deliver_signals_between_lines() {
  if (Icritical > 0 || !signals_pending()) return;
  if (sw().exec_mode_flags & (exec_mode::printing_fatal | exec_mode::printing_warning)) return;
  Ikill();
}

}  // namespace

void channel_write_line(int channel, STR line) {
  PrintUnit& u = *Pctrl[channel].unit;
  const nls_map* map = channel == 0 ? terminal_map : u.map;
  std::string mapped;
  if (NLSon && map && !(u.flags & pu::no_map))
    NLSSTRmap(line, map, 0, mapped);
  else
    mapped = std::string(line);
  if (channel == 0)
    terminal_write(mapped, line, false);
  else
    printer_write(channel, mapped, false);
  u.flags = (u.flags & ~pu::line_start) | pu::printed;
}

void channel_newline(int channel) {
  write_newline(channel);
  Pctrl[channel].unit->flags |= pu::line_start;
}

const nls_map* terminal_output_map() { return terminal_map; }

void Pprint(int channel, STR text) { Pprint_core(channel, text, sw().pi_open ? 1 : 0); }
void Pprint_mode0(int channel, STR text) { Pprint_core(channel, text, 0); }
void Pprint_mode2(int channel, STR text) { Pprint_core(channel, text, 2); }
void Pwrite_text(int channel, STR text) { Pputs_core(channel, text, sw().pi_open ? 1 : 0); }
void Pwrite_text_b(int channel, STR text) { Pputs_core(channel, text, 0); }

void Pcapture_text(STR text, int message_number) {
  std::uint32_t& f = sw().exec_mode_flags;
  if (!(f & (exec_mode::printing_fatal | exec_mode::printing_warning))) return;
  if (!(f & exec_mode::queue_exists)) {
    queue.clear();
    queue_count = 0;
    queue_overflow = false;
    f |= exec_mode::queue_exists;
  }
  if (queue_overflow) return;
  std::string header;
  if (f & exec_mode::header_due) {
    if (!queue.empty()) header += mark::field;
    header += std::to_string(message_number);
    header += mark::value;
    header += (f & exec_mode::printing_fatal) ? 'F' : 'W';
    header += mark::value;
  }
  std::string body(text);
  for (char& c : body) {
    if (c == mark::field)
      c = ',';
    else if (c == mark::value)
      c = '*';
  }
  const std::size_t free = queue_size - queue.size();
  if (header.size() + body.size() > free) {
    queue_overflow = true;
    if (header.size() > free) return;
    body.resize(free - header.size());
  }
  if (!header.empty()) {
    f &= ~exec_mode::header_due;
    ++queue_count;
  }
  queue += header;
  queue += body;
}

void Pcrlf_pad() {
  if ((sw().exec_mode_flags & (exec_mode::printing_fatal | exec_mode::printing_warning)) &&
      queue.size() < queue_size)
    queue += ' ';
}

const std::string& ErrorQueue() { return queue; }
void error_queue_reset() {
  queue.clear();
  queue_count = 0;
  queue_overflow = false;
  sw().exec_mode_flags &= ~exec_mode::queue_exists;
}

void Pcrlf(int channel) {
  if (capture_test()) return Pcrlf_pad();
  deliver_signals_between_lines();
  PrintUnit& u = open_unit(channel);
  if (u.flags & pu::top_pending) Pnewpage(channel);
  check(channel);
  if ((u.flags & (pu::paging | pu::pause)) && !terminal_unpaged(channel)) {
    if (++u.line >= u.body_lines) {
      Ppause(channel);
      u.flags = (u.flags | pu::printed) & ~pu::newline_requested;
      return;
    }
  }
  write_newline(channel);
  Pflush(channel);
  u.flags = (u.flags | pu::line_start | pu::printed) & ~pu::newline_requested;
}

void Peject(int channel) {
  PrintUnit& u = open_unit(channel);
  check(channel);
  if (!(u.flags & pu::line_start)) Pcrlf(channel);
  if (u.flags & pu::top_pending) return Pnewpage(channel);
  if (u.flags & (pu::paging | pu::pause)) {
    const bool footing = (u.flags & pu::paging) && u.footing;
    if ((!footing && !(u.flags & pu::pause)) || terminal_unpaged(channel)) return Ppause(channel);
    // Fill the page so that the footing lands at its foot; the pause resets the count.
    while (!(u.flags & pu::top_pending) && u.line < u.body_lines) {
      const int before = u.line;
      Pcrlf(channel);
      if (u.line <= before) break;  // the page ended
    }
    return;
  }
  write_form_feed(channel);
}

void Ppause(int channel) {
  PrintUnit& u = open_unit(channel);
  check(channel);
  u.line = 0;
  if (u.flags & (pu::paging | pu::pause)) {
    if (u.footing) Pheading(channel, false);
    if (sw().exec_mode_flags & exec_mode::capture_messages) return Pcrlf(channel);
  }
  const bool pausing =
      (u.flags & pu::pause) && !sw().hush && !terminal_unpaged(channel) && sw().page_pause_level == 0;
  if (!pausing) {
    if (!(u.flags & pu::line_start)) write_newline(channel);
    Pflush(channel);
    u.flags |= pu::line_start;
  } else {
    OutputStream& out = *Pctrl[0].stream;
    if (sw().page_message) {
      // The line end sets the prompt apart; without a prompt the page is left as it stands.
      if (channel != 0)
        printer_write(channel, u.newline, false);
      else
        terminal_write(u.newline, u.newline, false);
      const std::string prompt = message_text(msg::page_pause_prompt);
      // The prompt asks the one at the screen: DIVERT.OUT keeps the report, not the question.
      out.write(prompt);
      out.flush();
    }
    std::string reply;
    if (!(sw().exec_mode_flags & exec_mode::no_terminal_paging)) reply = std::string(input(0, 1, 15));
    out.write("\n");
    out.flush();
    if (sw().divert && divert_stream.is_open() && channel == 0) divert_stream.write("\n");
    u.flags |= pu::line_start;
    const char c = reply.empty() ? '\0' : reply[0];
    if (c == 'N' || c == 'n')
      u.flags &= ~pu::pause;
    else if ((c == 'Q' || c == 'q' || c == 24) && quit_allowed()) {
      u.flags |= pu::top_pending;
      Pclose(channel);
      const std::string text = message_text(msg::page_quit_text) + "\n";
      out.write(text);
      out.flush();
      if (sw().divert && divert_stream.is_open()) divert_stream.write(text);
      fatal_error(unwind_code::normal_end);
    }
  }
  if ((u.flags & pu::paging) && !terminal_unpaged(channel)) u.flags |= pu::top_pending;
}

void Pnewpage(int channel) {
  PrintUnit& u = open_unit(channel);
  check(channel);
  u.line = 0;
  u.flags &= ~pu::top_pending;  // before the heading, which prints through the writers
  if (u.flags & pu::paging) {
    if (sw().form_feed_switch && (channel == 0 || (u.flags & pu::printed))) write_form_feed(channel);
    sw().form_feed_switch = true;
    ++u.page;
    for (int i = 0; i < u.top_margin; ++i) write_newline(channel);
    if (u.heading) Pheading(channel, true);
  }
  u.flags |= pu::line_start | pu::printed;
}

void Pflush_line(int channel) { Pnewpage(channel); }

void Pnewline_once(int channel, bool force) {
  PrintUnit& u = open_unit(channel);
  if (!(u.flags & pu::top_pending) && (!(u.flags & pu::newline_requested) || force)) Pcrlf(channel);
  u.flags |= pu::newline_requested;
}

void Pflush(int channel) {
  PrintUnit& u = open_unit(channel);
  if (channel != 0 && (u.mode == OutputMode::none || u.mode == OutputMode::spooler)) return;
  OutputStream& stream = *Pctrl[channel].stream;
  check(channel);
  if (u.flags & pu::terminal) stream.flush();
  if (sw().divert && divert_stream.is_open()) divert_stream.flush();
  check(channel);
}

void tputs_padded(STR text, OutputStream& stream, int speed_code) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t mark = text.find("$<", i);
    if (mark == STR::npos) break;
    stream.write(text.substr(i, mark - i));
    std::size_t j = mark + 2;
    int whole = 0, tenths = 0;
    bool digits = false;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      whole = whole * 10 + (text[j++] - '0');
      digits = true;
    }
    if (digits && j + 1 < text.size() && text[j] == '.' && text[j + 1] >= '0' && text[j + 1] <= '9') {
      tenths = text[j + 1] - '0';
      j += 2;
    }
    if (!digits || j >= text.size() || text[j] != '>') {
      stream.write("$");
      i = mark + 1;
      continue;
    }
    const double ms = whole + tenths / 10.0;
    const int code = speed_code >= 0 && speed_code < 16 ? speed_code : 0;
    const auto pads = static_cast<std::size_t>(std::ceil(ms * padding_per_ms[code] - 1e-9));
    stream.write(std::string(pads, '\0'));
    i = j + 1;
  }
  stream.write(text.substr(i));
}

void Pset_termmap(const nls_map* map) { terminal_map = map; }
void Pset_divert_map(const nls_map* map) { divert_map = map; }

bool divert_open(const std::string& path) {
  divert_stream.close();
  if (path.empty()) return true;
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.append = true;
  const os::Result fd = os::open_file(path, options);
  if (!fd.ok()) return false;
  divert_stream.attach(static_cast<int>(fd.value), path, true);
  return true;
}

std::string divert_map_text(STR text, int kind) {
  if (NLSon && divert_map) {
    std::string out;
    NLSSTRmap(text, divert_map, kind == 0 ? 2 : 1, out);
    return out;
  }
  return std::string(text);
}

std::optional<std::string> divert_path() {
  if (!divert_stream.is_open()) return std::nullopt;
  return divert_stream.path();
}

void divert_write(STR text, int kind) {
  if (divert_stream.is_open()) divert_stream.write(divert_map_text(text, kind));
}

void mapEuroString(std::string& text, char from, char to) {
  if (from == to) return;
  for (char& c : text)
    if (c == from) c = to;
}

char* mapEuro(char* text, char from, char to) {
  if (!text || from == to) return text;
  for (char* p = text; *p; ++p)
    if (*p == from) *p = to;
  return text;
}

}  // namespace kestrune
