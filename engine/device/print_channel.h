#pragma once
// Print channels: where the engine's output goes. Channel 0 is the terminal, channel n + 1 is
// print unit n (0 to 255), and channel 257 is the extra unit 256. Every report, PRINT and CRT,
// message and prompt passes through a channel: paging, headings and footings, the terminal's
// page pause, HUSH, DIVERT.OUT and the capture of messages during SQL calls all happen here.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "device/spool.h"

namespace kestrune {

struct nls_map;

/// Flags of a print unit. The values are seen by programs (ASSIGN codes) and keep their bits.
namespace pu {
inline constexpr std::uint32_t in_use = 0x1, open = 0x2, persistent = 0x4, terminal = 0x8, printed = 0x10,
                               paging = 0x20, paging_requested = 0x40, top_pending = 0x80, pause = 0x100,
                               spooled = 0x200, hold_1 = 0x400, hold_2 = 0x800, no_banner = 0x1000,
                               final_eject = 0x2000, report_job = 0x4000, carriage_control = 0x8000,
                               number_lines = 0x10000, numbered_hold = 0x20000, line_start = 0x40000,
                               newline_requested = 0x80000, no_map = 0x200000, force_gdi = 0x400000,
                               force_raw = 0x800000, bold = 0x1000000, italic = 0x2000000,
                               gdi_job = 0x4000000, own_font = 0x8000000;
}  // namespace pu

enum class OutputMode { none = 0, spooler = 1, device = 2, hold_file = 3 };

/// One channel's settings and page state.
struct PrintUnit {
  std::uint32_t flags = 0;
  int channel = 0;
  int copies = 0;
  int first_page = 0;
  int last_page = 0;
  int width = 132;
  int length = 66;
  int top_margin = 3;
  int bottom_margin = 3;
  int line = 0;  // lines printed on the current page
  int footing_lines = 0;
  int heading_lines = 0;
  int body_lines = 0;
  OutputMode mode = OutputMode::spooler;
  int priority = 0;
  int level = 0;  // execution level at the last open
  std::int64_t defer_time = 0;
  int page = 0;
  int descriptor = -1;
  std::optional<std::string> heading;  // coded
  std::optional<std::string> footing;  // coded
  std::string path;
  std::string name;
  std::string form;
  std::string printer;
  std::string extra;
  std::string newline = "\r\n";
  std::string form_feed = "\f";
  std::string map_name;
  const nls_map* map = nullptr;
  double line_spacing = -1.0;
  std::string font;
  int font_size = 0;
  int tab_width = 0;
  int job = 0;
  int owner_pid = 0;
};

/// A channel's byte stream: buffered, flushed when asked, at a line end on a terminal, and
/// before input, a child, a sleep and exit.
class OutputStream {
 public:
  OutputStream() = default;
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool is_terminal() const { return terminal_; }
  /// Writes through `fd`; `owned` closes it with the stream.
  void attach(int fd, std::string path, bool owned);
  void write(STR bytes);
  /// Sends what is buffered. False, with the error kept, when the write failed.
  bool flush();
  void close();
  int error() const { return error_; }
  void clear_error() { error_ = 0; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool terminal_ = false;
  int error_ = 0;
  std::string path_;
  std::string buffer_;
};

struct ChannelEntry {
  std::unique_ptr<PrintUnit> unit;
  std::unique_ptr<OutputStream> stream;
  /// The print job of a unit in mode 1 while its channel is open.
  std::unique_ptr<SpoolJob, SpoolJobDeleter> job;
};
inline constexpr int channel_count = 258;
inline constexpr int unit_slots = 16;
/// The channel table, by channel index.
extern std::array<ChannelEntry, channel_count> Pctrl;
/// The channel that print statements use when they name no unit.
extern int Printer;
/// The channel of the next output statement. Each output statement sets it back to `Printer`.
extern int print_channel;

/// The process's output switches: what the verbs and the SQL layer set.
struct OutputSwitches {
  bool hush = false;
  bool divert = false;       // terminal output is copied to DIVERT.OUT
  bool divert_only = false;  // and not shown on the screen
  int break_inhibit = 0;     // BREAK OFF counter
  bool break_override = false;
  bool page_message = true;    // the pause shows its prompt
  bool terminal_pause = true;  // the terminal pauses at each page end
  int speed_code = 0;          // padding of delay marks
  std::uint32_t exec_mode_flags = 0;
  int sql_depth = 0;
  int page_pause_level = 0;  // non-zero: no pause at page ends
  bool form_feed_switch = true;
  bool pi_open = false;     // the account prints marks as the terminal's graphics
  int execution_level = 0;  // the interpreter's level, recorded at each open
};
extern OutputSwitches output_switches;

/// Bits of `exec_mode_flags` read here.
namespace exec_mode {
inline constexpr std::uint32_t header_due = 0x4, printing_fatal = 0x8, printing_warning = 0x10,
                               queue_exists = 0x20, capture_messages = 0x40, no_terminal_paging = 0x100;
// While an SQL CALL runs its procedure: the command level refuses menus, terminal input and the
// words that leave the engine. Once a command of the procedure has acted, `procedure_acted`
// (the same bit as `no_terminal_paging`: nobody is at the terminal) is set as well.
inline constexpr std::uint32_t procedure_call = 0x80, procedure_acted = no_terminal_paging;
}  // namespace exec_mode

/// In SQL procedure-call mode, records that a command has acted.
inline void note_procedure_action() {
  if (output_switches.exec_mode_flags & exec_mode::procedure_call)
    output_switches.exec_mode_flags |= exec_mode::procedure_acted;
}
inline bool in_procedure_call() { return output_switches.exec_mode_flags & exec_mode::procedure_call; }

/// The texts of a report that headings show: break values, file name, record id, and the
/// request to restart page numbers.
struct HeadingTexts {
  std::string heading_break;
  std::string footing_break;
  std::string file_name;
  std::string record_id;
  bool page_reset = false;
};
extern HeadingTexts heading_texts;

/// Where hold files live: the account's &HOLD& file. The command layer plugs in the one that
/// resolves it through the VOC; without one, &HOLD& is the directory of that name in the
/// current account directory, and numbered hold files all take the number 1.
class HoldFileStore {
 public:
  virtual ~HoldFileStore() = default;
  /// The directory of &HOLD&'s data, made when missing; nothing when it cannot be had.
  virtual std::optional<std::string> directory() = 0;
  /// Takes the next NEXT.HOLD number and stores the one after it; nothing when the counter
  /// cannot be opened.
  virtual std::optional<int> take_next_number() = 0;
};
void set_hold_file_store(HoldFileStore* store);
/// The directory of &HOLD&, made when missing; nothing when it cannot be had.
std::optional<std::string> hold_file_directory();

// Units and channels.
void ptr_defaults(PrintUnit& unit);
void Pmake(PrintUnit& unit, int channel, bool only_copy);
/// Opens a channel, making its unit when needed; returns its flags.
std::uint32_t Popen(int channel);
/// Closes a channel: ends the page when a footing or a persistent printer needs it, flushes,
/// closes a hold file and ends a print job. Returns 0, or -1 when the print service did not
/// take the end of the job.
int Pclose(int channel);
/// The template that new units copy: the installation's default unit, which SETPTR.DEFAULT
/// sets for every session of the installation (the built-in defaults until it does). Of the
/// unit's texts it keeps the output path, banner, form, printer, extra text, font and map name,
/// as far as they fit into 4 KB together.
PrintUnit print_template();
/// Makes `unit` the installation's default unit.
void set_print_template(const PrintUnit& unit);
/// Puts the built-in defaults back as the installation's default unit.
void reset_print_template();
/// The lines of a page left for body text.
void compute_body_lines(PrintUnit& unit);
/// Builds the path of the hold file of `unit` and returns it.
std::string hold_file_path(PrintUnit& unit);
/// Appends "_" and the next NEXT.HOLD number to `name`.
std::string hold_next_number(STR name);
/// Opens the hold file or device of `unit` again for appending: a unit taken over from another
/// process of the job. A path that does not open ends the process (`fatal_reopen`).
void reopen_unit_stream(PrintUnit& unit, OutputStream& stream);
/// Closes every channel opened at or above `level`.
void Plevel(int level);

// Writing.
void Pprint(int channel, STR text);
void Pprint_mode0(int channel, STR text);
void Pprint_mode2(int channel, STR text);
void Pwrite_text(int channel, STR text);
void Pwrite_text_b(int channel, STR text);
void Pcrlf(int channel);
void Peject(int channel);
void Ppause(int channel);
void Pnewpage(int channel);
/// The same as `Pnewpage`: writes out the start of a page that is due.
void Pflush_line(int channel);
void Pnewline_once(int channel, bool force);
void Pflush(int channel);
/// Writes `text` to `stream`, turning each delay mark "$<ms>" into NUL padding for the speed.
void tputs_padded(STR text, OutputStream& stream, int speed_code);
/// Appends to the error queue of an SQL call; `Pcrlf_pad` adds its newline.
void Pcapture_text(STR text, int message_number);
void Pcrlf_pad();
/// The captured error queue and its record count.
const std::string& ErrorQueue();
void error_queue_reset();

/// The terminal's output map and the DIVERT.OUT file's.
void Pset_termmap(const nls_map* map);
void Pset_divert_map(const nls_map* map);
/// Opens DIVERT.OUT at `path` (appending) or, with an empty path, closes it.
bool divert_open(const std::string& path);
void divert_write(STR text, int kind);
/// The path of the open DIVERT.OUT file, or nothing.
std::optional<std::string> divert_path();
std::string divert_map_text(STR text, int kind);

/// Forgets every channel and switch, as at process start; the terminal channel is laid out again
/// at its next use.
void print_channels_reset();

/// Sends every buffered channel: before input, a child, a sleep and exit.
void flush_all_output();
/// Points the terminal channel's stream at `fd`.
void terminal_stream_attach(int fd);
/// Takes the terminal channel's form feed again from the description.
void terminal_channel_description_changed();
/// Lays the terminal channel out from the terminal record.
void terminal_channel_init();

/// Writes one finished line (mapped as the channel maps) or one newline, with no paging.
void channel_write_line(int channel, STR line);
void channel_newline(int channel);
const nls_map* terminal_output_map();

/// Prints a heading (`is_heading`) or footing on the channel. Coding is `Phfset`'s.
void Pheading(int channel, bool is_heading);
/// Codes and stores a heading or footing. `option_bits`: 0x1 INFORMATION style, 0x4 PI/Open
/// style, 0x2 and 0x8 let the terminal pause follow standard output, 0x10 start a page at once
/// under the PICK flavour. `margin`: blanks after each option L.
void Phfset(int channel, bool is_heading, STR text, int option_bits, int margin);

/// Replaces every byte `from` by `to`; nothing when they are equal.
void mapEuroString(std::string& text, char from, char to);
char* mapEuro(char* text, char from, char to);

}  // namespace kestrune
