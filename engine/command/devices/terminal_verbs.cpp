// TERM, the change of terminal type, DIVERT.OUT and SET.TELNET.

#include "command/devices/terminal_verbs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/channel_maps.h"
#include "device/console.h"
#include "device/input.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "device/terminal/cursor.h"
#include "device/terminfo.h"
#include "file/access/keyfile.h"
#include "fileorg/directory/names.h"
#include "nls/map.h"
#include "nls/maps/dirmap.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/process/session_calls.h"

namespace kestrune {

std::string clrs;
int socket_stdin = -1;
int socket_stdout = -1;
std::uint64_t terminal_type_changes = 0;
std::uint32_t term_modes = 0;
unsigned char erase_char = '\b';

namespace {

constexpr std::uint32_t clear_on_eject = 8;
constexpr int keyword_default = 503;
constexpr int cursor_terminal_map = -80, cursor_printer_map = -81;
constexpr int least_size = 12, most_size = 32767;

// The line-end codes 0 to 8 as the two bit fields of `term_modes`.
struct LineEnd {
  std::uint32_t low;   // bits 1-2
  std::uint32_t high;  // bits 4-5
};
constexpr std::array<LineEnd, 9> line_ends = {
    {{0, 0}, {0, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1}, {1, 0}, {1, 1}, {1, 1}}};
// The code shown for a setting, by (bits 4-5) + 2 * (bits 1-2).
constexpr std::array<int, 8> line_end_shown = {0, 1, 6, 7, 2, 4, 3, 5};

std::uint32_t line_end_bits(int code) {
  return (line_ends[static_cast<std::size_t>(code)].low << 1) |
         (line_ends[static_cast<std::size_t>(code)].high << 4);
}

int current_line_end() {
  const std::uint32_t low = (term_modes >> 1) & 3, high = (term_modes >> 4) & 3;
  const std::size_t index = high + 2 * low;
  return index < line_end_shown.size() ? line_end_shown[index] : 0;
}

int current_eject_code() { return (term_modes & clear_on_eject) ? 3 : 2; }

bool pi_open() { return Flavor == flavour::piopen; }

// The map name of the terminal's auxiliary printer.
std::string& aux_map_name() { return job_map_names().aux; }

int show_terminal() {
  printmsg(msg::term_show_heading);
  printmsg(msg::term_show_width, term.width, term.printer_width);
  printmsg(msg::term_show_length, term.length, term.printer_length);
  printmsg(msg::term_show_skip, pi_open() ? term.top_margin : term.bottom_margin);
  printmsg(msg::term_show_line_end, current_line_end());
  printmsg(msg::term_show_eject, current_eject_code());
  printmsg(msg::term_show_erase, static_cast<int>(erase_char));
  if (NLSon) {
    const std::string& term_map = Pctrl[0].unit ? Pctrl[0].unit->map_name : std::string();
    fmtprint("Term map  : %s\n", term_map);
    fmtprint("AUX map   : %s\n", aux_map_name());
  }
  fmtprint("%s\n", str_load(ATvar[at::term_type]).view());
  return 0;
}

// A field's number, or nothing when the field is not a number.
std::optional<int> field_number(STR field) {
  const std::optional<std::int64_t> value = decimal_integer(strip_blanks(field));
  if (!value || *value < -0x7FFFFFFF || *value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(*value);
}

// The map a map field names: the description's own for DEFAULT.
std::string map_named(STR word, int cursor_code, const std::string& fallback) {
  if (getkey(word) != keyword_default) return std::string(word);
  const std::string from_description(cursor(cursor_code, 0));
  return from_description.empty() ? fallback : from_description;
}

// TERM's settings while the sentence is read; written to the terminal at the end.
struct TermSettings {
  TerminalRecord record = term;
  bool width_given = false, length_given = false, type_given = false;
  int line_end = current_line_end();
  int eject = current_eject_code();
};

// Fields 1 to 8 that are numbers; a field that is no number is a terminal type. False after
// the message of a size out of range.
// A page size from 12 to 32767; false after `refused`.
bool take_size(int number, const Message& refused, int& into) {
  if (number < least_size || number > most_size) {
    printmsg(refused);
    return false;
  }
  into = number;
  return true;
}

bool read_sizes(const std::vector<STR>& fields, TermSettings& s) {
  for (std::size_t i = 0; i < 8 && i < fields.size(); ++i) {
    const STR field = strip_blanks(fields[i]);
    if (field.empty()) continue;
    const std::optional<int> number = field_number(field);
    if (!number) {
      const TerminalRecord kept = s.record;
      chg_ttype(field);
      s.record = kept;
      s.type_given = true;
      continue;
    }
    bool taken = true;
    switch (i) {
      case 0: taken = s.width_given = take_size(*number, msg::term_bad_width, s.record.width); break;
      case 1: taken = s.length_given = take_size(*number, msg::term_bad_length, s.record.length); break;
      case 2:
        if (*number < 0 || *number > most_size) {
          printmsg(msg::term_bad_skip);
          return false;
        }
        s.record.top_margin = pi_open() ? *number : 0;
        s.record.bottom_margin = pi_open() ? 0 : *number;
        break;
      case 3: s.line_end = std::clamp(*number, 0, 8); break;
      case 4: s.eject = std::clamp(*number, 0, 3); break;
      case 5: erase_char = static_cast<unsigned char>(*number); break;
      case 6: taken = take_size(*number, msg::term_bad_printer_width, s.record.printer_width); break;
      case 7: taken = take_size(*number, msg::term_bad_printer_length, s.record.printer_length); break;
    }
    if (!taken) return false;
  }
  return true;
}

// Fields 9 to 11: the terminal map, the printer's map and a terminal type. False after a message.
bool read_maps(const std::vector<STR>& fields, TermSettings& s) {
  const auto field = [&fields](std::size_t i) { return i < fields.size() ? strip_blanks(fields[i]) : STR(); };
  if (field(9).empty() && field(10).empty()) {
    if (!field(8).empty()) {
      const TerminalRecord kept = s.record;
      chg_ttype(field(8));
      s.record = kept;
      s.type_given = true;
    }
    return true;
  }
  if (!NLSon && (!field(8).empty() || !field(9).empty())) {
    printmsg(msg::maps_without_nls);
    return false;
  }
  if (!field(10).empty()) {
    const TerminalRecord kept = s.record;
    chg_ttype(field(10));
    s.record = kept;
    s.type_given = true;
  }
  if (!field(8).empty()) {
    const std::string name = map_named(field(8), cursor_terminal_map, NLSdeftermmap);
    if (!set_terminal_map(name)) {
      warning(msg::map_unknown, name);
      return false;
    }
  }
  if (!field(9).empty()) {
    const std::string name = map_named(field(9), cursor_printer_map, NLSdefptrmap);
    MapPair pair;
    if (NLSfindmap(name, pair) != 0) {
      warning(msg::map_unknown, name);
      return false;
    }
    aux_map_name() = name;
  }
  return true;
}

// A size not given as a number comes from the terminal's description, whatever else the
// sentence changed.
void apply_terminal(TermSettings& s) {
  if (Terminfo) {
    const TerminalDescription& d = *Terminfo;
    int columns = d.numbers[cap::columns];
    if (d.booleans[cap::auto_right_margin] && !d.booleans[cap::newline_glitch]) --columns;
    if (!s.width_given && columns > 0) s.record.width = columns;
    if (!s.length_given && d.numbers[cap::lines] > 0) s.record.length = d.numbers[cap::lines];
  }
  term = s.record;
  if (PrintUnit* unit = Pctrl[0].unit.get()) {
    unit->width = term.width;
    unit->length = term.length;
    unit->top_margin = term.top_margin;
    unit->bottom_margin = term.bottom_margin;
    compute_body_lines(*unit);
    unit->form_feed = s.eject >= 2 ? clrs : "\r\n";
  }
  if (PrintUnit* printer = Pctrl[1].unit.get()) {
    printer->width = term.printer_width;
    printer->length = term.printer_length;
    compute_body_lines(*printer);
    printer->form_feed = s.eject >= 1 ? "\f" : "\n";
  }
  term_modes = (term_modes & ~(clear_on_eject | 0x36u)) | (s.eject == 3 ? clear_on_eject : 0) |
               line_end_bits(s.line_end);
  termset();
}

int verb_TERM() {
  const std::optional<STR> rest = verb_rest();
  if (!rest) return show_terminal();
  TermSettings s;
  const std::vector<STR> fields = comma_fields(*rest);
  if (!read_sizes(fields, s) || !read_maps(fields, s)) return -1;
  apply_terminal(s);
  return 0;
}

}  // namespace

int chg_ttype(STR name) {
  str_store(name, ATvar[at::term_type]);
  set_session_env();
  term_init_type(name);
  sinit();
  clrs = std::string(Terminfo ? Terminfo->string(cap::clear_screen) : STR());
  if (Pctrl[0].unit && console.output_is_terminal) Pctrl[0].unit->form_feed = clrs;
  ++terminal_type_changes;
  if (NLSon) {
    MapPair pair;
    const std::string term_map(cursor(cursor_terminal_map, 0));
    if (!term_map.empty()) (void)set_terminal_map(term_map);
    const std::string printer_map(cursor(cursor_printer_map, 0));
    if (!printer_map.empty() && NLSfindmap(printer_map, pair) == 0) aux_map_name() = printer_map;
  }
  return 0;
}

int telnet_nodelay(bool on) {
  const bool input_ok = os::set_no_delay(socket_stdin, on).ok();
  const bool output_ok = os::set_no_delay(socket_stdout, on).ok();
  return input_ok && output_ok ? 0 : 1;
}

namespace {

std::string upper(STR text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int verb_SET_TELNET() {
  const std::optional<STR> first = verb_word();
  const std::optional<STR> second = verb_word();
  if (!first || !second) {
    warning(msg::telnet_words_missing);
    return 1;
  }
  const std::string option = upper(*first), setting = upper(*second);
  if (!option.starts_with("NODELAY") || (setting != "ON" && setting != "OFF")) {
    printmsg(msg::setptr_unknown_option, *first);
    return 1;
  }
  return telnet_nodelay(setting == "ON");
}

const VerbRows terminal_verbs{{
    {61, "SET.TELNET", verb_SET_TELNET},
    {77, "TERM", verb_TERM},
}};

}  // namespace

}  // namespace kestrune
