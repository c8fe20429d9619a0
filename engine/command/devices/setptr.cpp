// SETPTR: shows or defines the print unit of one channel. The sentence is cut at commas into
// unit, width, length, top margin, bottom margin, mode and options; the new unit is built on
// a copy and installed only when every field is sound and the user agrees.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/time/dates.h"
#include "command/devices/print_unit_verbs.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/terminal_text.h"
#include "command/verbs.h"
#include "device/channel_maps.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "device/tape/unit_keys.h"
#include "device/terminfo.h"
#include "file/access/keyfile.h"
#include "nls/map.h"
#include "nls/maps/dirmap.h"
#include "nls/session/session.h"
#include "platform/segments/process_segment.h"
#include "platform/session/unix_calls.h"

namespace kestrune {

namespace {

// The option keywords of SETPTR; the words that carry them are the account's.
namespace option {
constexpr int brief = 62, next_hold_number = 60, banner = 260, form = 261, eject_off = 262, no_banner = 263,
              copies = 264, printer = 265, defer = 266, final_eject_on = 267, carriage_control = 268,
              line_numbers = 269, final_eject_off = 270, keep = 271, unsupported = 272, keep_open_on = 273,
              keep_open_off = 274, priority = 275, eject_on = 276, hold_on = 277, first_page = 278,
              last_page = 279, inform = 280, second_hold_on = 281, hold_off = 282, second_hold_off = 283,
              new_hold_file = 284, banner_undecided = 330, no_paging = 331, paging = 332, extra = 363,
              map = 402, bold = 607, italic = 608, font = 609, font_size = 610, line_spacing = 611,
              tab_width = 612, text_printing = 614, raw_printing = 615;
}  // namespace option

// The flag bits that options switch, and what each option does to them.
struct FlagOption {
  int keyword;
  std::uint32_t on;
  std::uint32_t off;
};
constexpr FlagOption flag_options[] = {
    {option::eject_off, 0, pu::paging},
    {option::eject_on, pu::paging, 0},
    {option::no_banner, pu::no_banner, 0},
    {option::final_eject_on, pu::final_eject, 0},
    {option::final_eject_off, 0, pu::final_eject},
    {option::carriage_control, pu::carriage_control, 0},
    {option::line_numbers, pu::number_lines, 0},
    {option::keep_open_on, pu::persistent, 0},
    {option::keep_open_off, 0, pu::persistent},
    {option::hold_on, pu::hold_1, 0},
    {option::hold_off, 0, pu::hold_1},
    {option::second_hold_on, pu::hold_2, 0},
    {option::second_hold_off, 0, pu::hold_2},
    {option::inform, pu::report_job, 0},
    {option::bold, pu::bold, 0},
    {option::italic, pu::italic, 0},
    {option::text_printing, pu::force_gdi, pu::force_raw},
    {option::raw_printing, pu::force_raw, pu::force_gdi},
};

// The job settings that a printer unit takes from its options.
constexpr std::uint32_t job_flags = pu::persistent | pu::paging | pu::hold_1 | pu::hold_2 | pu::no_banner |
                                    pu::final_eject | pu::report_job | pu::carriage_control |
                                    pu::number_lines | pu::force_gdi | pu::force_raw | pu::bold | pu::italic;
constexpr std::uint32_t job_state_flags = pu::gdi_job | pu::own_font | pu::open;

// What the sentence asked for; absent members were not given.
struct Request {
  int unit = 0;
  bool refusal_explained = false;  // the warning given says all: no "not done" after it
  bool show_only = false;
  bool brief = false;
  bool keep = false;
  std::uint32_t flags_given = 0;
  std::uint32_t flags_on = 0;
  bool banner_decided = false;
  bool append_hold_number = false;
  std::optional<bool> paging;
  std::optional<int> mode;
  std::optional<int> width, length, top_margin, bottom_margin;
  std::optional<int> copies, priority, first_page, last_page, font_size, tab_width;
  std::optional<double> line_spacing;
  std::optional<std::int64_t> defer_time;
  std::optional<std::string> banner, form, printer, extra, map, font;

  void set_flag(std::uint32_t bits, bool on) {
    flags_given |= bits;
    flags_on = on ? flags_on | bits : flags_on & ~bits;
  }
  bool flag(std::uint32_t bit, std::uint32_t base) const {
    return (flags_given & bit) ? (flags_on & bit) != 0 : (base & bit) != 0;
  }
};

// An option field: its keyword word and what follows.
struct OptionField {
  STR word;
  STR rest;  // after the word, leading blanks skipped
  STR first_word() const { return rest.substr(0, rest.find_first_of(" \t")); }
};

OptionField split_option(STR field) {
  field = field.substr(std::min(field.size(), field.find_first_not_of(" \t")));
  const std::size_t end = std::min(field.size(), field.find_first_of(" \t"));
  STR rest = field.substr(end);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
  return {field.substr(0, end), rest};
}

// The keyword number of an option word, looked up as typed.
int option_keyword(STR word) {
  if (word.empty() || !VOC.in_use) return 0;
  return DBkeyfile(VOC, "", word).keyword;
}

std::optional<std::string> text_or_none(STR text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A whole decimal integer, else warning 20296.
std::optional<int> integer_field(STR text) {
  const std::optional<std::int64_t> value = decimal_integer(strip_blanks(text));
  if (!value || *value < -0x7FFFFFFF || *value > 0x7FFFFFFF) {
    warning(msg::setptr_bad_number, text);
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

std::optional<double> number_field(STR text) {
  const std::string digits(strip_blanks(text));
  char* end = nullptr;
  const double value = digits.empty() ? 0 : std::strtod(digits.c_str(), &end);
  if (digits.empty() || *end != '\0') {
    warning(msg::setptr_bad_number, text);
    return std::nullopt;
  }
  return value;
}

// Reads one option field into the request. False when it failed.
bool read_option(STR field, Request& request) {
  const OptionField opt = split_option(field);
  const int keyword = option_keyword(opt.word);
  for (const FlagOption& f : flag_options) {
    if (f.keyword != keyword) continue;
    if (f.on) request.set_flag(f.on, true);
    if (f.off) request.set_flag(f.off, false);
    if (keyword == option::no_banner) request.banner_decided = true;
    return true;
  }
  const auto integer = [&opt](std::optional<int>& into) {
    return (into = integer_field(opt.rest)).has_value();
  };
  switch (keyword) {
    case option::brief: request.brief = true; return true;
    case option::keep: request.keep = true; return true;
    case option::banner_undecided: request.banner_decided = true; return true;
    case option::no_paging: request.paging = false; return true;
    case option::paging: request.paging = true; return true;
    case option::unsupported: warning(msg::setptr_unsupported, opt.word); return true;
    case option::form: request.form = text_or_none(opt.rest); return true;
    case option::extra: request.extra = text_or_none(opt.rest); return true;
    case option::font: request.font = text_or_none(opt.rest); return true;
    case option::printer: request.printer = text_or_none(opt.first_word()); return true;
    case option::map: request.map = text_or_none(opt.first_word()); return true;
    case option::copies: return integer(request.copies);
    case option::priority: return integer(request.priority);
    case option::first_page: return integer(request.first_page);
    case option::last_page: return integer(request.last_page);
    case option::font_size: return integer(request.font_size);
    case option::tab_width: return integer(request.tab_width);
    case option::line_spacing: return (request.line_spacing = number_field(opt.rest)).has_value();
    case option::defer: {
      const std::int64_t when = opt.rest.empty() ? 0 : setptr_parse_time(opt.rest);
      if (when == 0) {
        warning(msg::setptr_bad_defer_time, opt.rest);
        return false;
      }
      request.defer_time = when;
      return true;
    }
    case option::banner: {
      STR name = opt.rest;
      const OptionField inner = split_option(name);
      const int sub = inner.word.empty() ? 0 : option_keyword(inner.word);
      if (sub == option::next_hold_number || sub == option::new_hold_file) {
        name = inner.rest;
        if (sub == option::next_hold_number) request.append_hold_number = true;
        if (sub == option::new_hold_file) request.set_flag(pu::numbered_hold, true);
      }
      request.banner = text_or_none(name);
      return true;
    }
    default: warning(msg::setptr_unknown_option, opt.word); return true;
  }
}

// The fields of the sentence into a request; false after a warning.
bool read_request(STR sentence, Request& request) {
  const std::vector<STR> fields = comma_fields(sentence);
  const STR unit = fields.empty() ? STR() : strip_blanks(fields[0]);
  if (!unit.empty()) {
    const std::optional<std::int64_t> number = decimal_integer(unit);
    if (!number || *number < 0 || *number > 255) {
      warning(msg::setptr_bad_unit, unit);
      request.refusal_explained = true;
      return false;
    }
    request.unit = static_cast<int>(*number);
  }
  request.show_only = fields.size() <= 1;
  for (std::size_t i = 6; i < fields.size(); ++i)
    if (!read_option(fields[i], request)) return false;
  if (fields.size() > 5) {
    const STR mode = strip_blanks(fields[5]);
    if (mode == "NULL") {
      request.mode = 0;
    } else if (!mode.empty()) {
      const std::optional<std::int64_t> number = decimal_integer(mode);
      if (!number) {
        warning(msg::setptr_bad_mode, mode);
        return false;
      }
      request.mode = *number < 1 ? 1 : *number > 3 ? 2 : static_cast<int>(*number);
    }
  }
  const struct {
    std::size_t field;
    std::optional<int>& into;
    int least;
  } sizes[] = {{1, request.width, 1},
               {2, request.length, 1},
               {3, request.top_margin, 0},
               {4, request.bottom_margin, 0}};
  for (const auto& size : sizes) {
    if (size.field >= fields.size() || strip_blanks(fields[size.field]).empty()) continue;
    size.into = integer_field(fields[size.field]);
    if (!size.into) return false;
    if (*size.into < size.least) {
      warning(msg::setptr_bad_number, fields[size.field]);
      return false;
    }
  }
  return true;
}

// The unit a channel has, or one made from the template as a first use would make it.
PrintUnit current_or_template(int channel) {
  if (const ChannelEntry& entry = Pctrl[channel]; entry.unit) return *entry.unit;
  PrintUnit unit;
  Pmake(unit, channel, false);
  if (channel == 1) {
    unit.width = term.printer_width;
    unit.length = term.printer_length;
  }
  compute_body_lines(unit);
  return unit;
}

void show_message(const Message& message) { printmsg(message); }
template <class T>
void show_if(bool condition, const Message& message, const T& value) {
  if (condition) printmsg(message, value);
}

void show_unit(const PrintUnit& unit, int number) {
  printmsg(msg::setptr_show_unit, number);
  printmsg(msg::setptr_show_width, unit.width);
  printmsg(msg::setptr_show_length, unit.length);
  printmsg(msg::setptr_show_top, unit.top_margin);
  printmsg(msg::setptr_show_bottom, unit.bottom_margin);
  const int mode = static_cast<int>(unit.mode);
  printmsg(msg::setptr_show_mode, mode);
  static constexpr const Message* mode_names[] = {&msg::setptr_mode_null, &msg::setptr_mode_printer,
                                                  &msg::setptr_mode_device, &msg::setptr_mode_hold};
  show_message(*mode_names[mode]);
  const bool printer = unit.flags & pu::spooled, printer_map = unit.flags & pu::no_map;
  if (NLSon && !printer && !printer_map) printmsg(msg::setptr_show_map_inline, unit.map_name);
  Pcrlf(0);
  if (NLSon && !printer && printer_map) printmsg(msg::setptr_show_map, unit.map_name);
  if (printer) {
    const bool no_banner = unit.flags & pu::no_banner;
    if (!unit.name.empty())
      printmsg(no_banner ? msg::setptr_show_job_name : msg::setptr_show_banner, unit.name);
    else
      show_message(no_banner ? msg::setptr_show_no_banner : msg::setptr_show_user_banner);
    if (unit.flags & pu::report_job) show_message(msg::setptr_show_inform);
    show_if(!unit.printer.empty(), msg::setptr_show_printer, unit.printer);
    show_if(!unit.form.empty(), msg::setptr_show_form, unit.form);
    show_if(!unit.extra.empty(), msg::setptr_show_extra, unit.extra);
    if (unit.flags & pu::hold_1) show_message(msg::setptr_show_hold);
    if (unit.flags & pu::hold_2) show_message(msg::setptr_show_second_hold);
    show_if(unit.copies != 0, msg::setptr_show_copies, unit.copies);
    show_if(unit.priority != 0, msg::setptr_show_priority, unit.priority);
    show_if(unit.defer_time != 0, msg::setptr_show_defer, datetime(unit.defer_time));
    if (!(unit.flags & pu::final_eject)) show_message(msg::setptr_show_no_final_eject);
    if (unit.flags & pu::carriage_control) show_message(msg::setptr_show_carriage_control);
    if (unit.flags & pu::number_lines) show_message(msg::setptr_show_line_numbers);
    show_if(NLSon && !unit.map_name.empty(), msg::setptr_show_map, unit.map_name);
    if (unit.first_page != 0) {
      printmsg(msg::setptr_show_first_page, unit.first_page);
      if (unit.last_page != 0)
        printmsg(msg::setptr_show_last_page, unit.last_page);
      else
        fmtprint(".\n");
    }
    if (unit.flags & pu::force_gdi) show_message(msg::setptr_show_text_printing);
    if (unit.flags & pu::force_raw) show_message(msg::setptr_show_raw_printing);
    show_if(!unit.font.empty(), msg::setptr_show_font, unit.font);
    show_if(unit.font_size != 0, msg::setptr_show_font_size, unit.font_size);
    if (unit.flags & pu::bold) show_message(msg::setptr_show_bold);
    if (unit.flags & pu::italic) show_message(msg::setptr_show_italic);
    show_if(unit.line_spacing > 0, msg::setptr_show_line_spacing, unit.line_spacing);
    show_if(unit.tab_width != 0, msg::setptr_show_tab_width, unit.tab_width);
  }
  if (unit.mode == OutputMode::hold_file)
    printmsg((unit.flags & pu::numbered_hold) ? msg::setptr_show_new_hold : msg::setptr_show_hold_name,
             unit.name);
  show_if(!unit.path.empty(), msg::setptr_show_path, unit.path);
  if (!(unit.flags & pu::paging)) show_message(msg::setptr_show_no_eject);
  if (unit.flags & pu::persistent) show_message(msg::setptr_show_keep_open);
}

// The settings that a new unit starts from, and whether it carries an open job over.
struct BaseUnit {
  PrintUnit unit;
  bool carried_over = false;
};

BaseUnit base_unit(const Request& request, int channel, int mode) {
  const ChannelEntry& entry = Pctrl[channel];
  BaseUnit base;
  if (request.keep) {
    base.unit = current_or_template(channel);
    return base;
  }
  Pmake(base.unit, channel, true);
  if (!entry.unit || !(entry.unit->flags & pu::open)) return base;
  const PrintUnit& old = *entry.unit;
  const bool keep_open = request.flag(pu::persistent, 0);
  const bool same_job = ((old.flags & pu::persistent) && keep_open) ||
                        (mode != 0 && mode != 2 && mode == static_cast<int>(old.mode));
  if (!same_job) return base;
  base.carried_over = true;
  base.unit.path = old.path;
  base.unit.flags = (base.unit.flags & ~job_state_flags) | (old.flags & job_state_flags);
  base.unit.job = old.job;
  base.unit.descriptor = old.descriptor;
  base.unit.owner_pid = old.owner_pid;
  return base;
}

// Closes the channel's running job when the new settings cannot go on with it.
void close_running_job(const Request& request, int channel, int mode) {
  ChannelEntry& entry = Pctrl[channel];
  if (!entry.unit || !(entry.unit->flags & pu::open) || !entry.stream || !entry.stream->is_open()) return;
  PrintUnit& old = *entry.unit;
  const bool keep_open = request.flag(pu::persistent, 0);
  const bool old_keep_open = old.flags & pu::persistent;
  if (keep_open != old_keep_open || mode != static_cast<int>(old.mode)) {
    old.flags &= ~pu::persistent;
    Pclose(channel);
  }
}

// The flags and numbers of the settings, given or defaulted.
void apply_settings(const Request& request, const PrintUnit& base, PrintUnit& unit) {
  unit.width = request.width.value_or(base.width);
  unit.length = request.length.value_or(base.length);
  unit.top_margin = request.top_margin.value_or(base.top_margin);
  unit.bottom_margin = request.bottom_margin.value_or(base.bottom_margin);
  std::uint32_t defaults;
  if (request.keep) {
    defaults = base.flags;
    unit.copies = request.copies.value_or(base.copies);
    unit.priority = request.priority.value_or(base.priority);
    unit.defer_time = request.defer_time.value_or(base.defer_time);
    unit.first_page = request.first_page.value_or(base.first_page);
    unit.last_page = request.last_page.value_or(base.last_page);
    unit.font_size = request.font_size.value_or(base.font_size);
    unit.tab_width = request.tab_width.value_or(base.tab_width);
    unit.line_spacing = request.line_spacing.value_or(base.line_spacing);
    unit.name = request.banner.value_or(base.name);
    unit.form = request.form.value_or(base.form);
    unit.printer = request.printer.value_or(base.printer);
    unit.extra = request.extra.value_or(base.extra);
    unit.map_name = request.map.value_or(base.map_name);
  } else {
    defaults = pu::no_banner | pu::final_eject | pu::paging;
    if (unit.top_margin == 0 && unit.bottom_margin == 0) defaults &= ~pu::paging;
    unit.copies = request.copies.value_or(0);
    unit.priority = request.priority.value_or(0);
    unit.defer_time = request.defer_time.value_or(0);
    unit.last_page = request.last_page.value_or(0);
    unit.first_page = request.first_page.value_or(request.last_page ? 1 : 0);
    unit.font_size = request.font_size.value_or(0);
    unit.tab_width = request.tab_width.value_or(0);
    unit.line_spacing = request.line_spacing.value_or(-1.0);
    unit.name = request.banner.value_or("");
    unit.form = request.form.value_or("");
    unit.printer = request.printer.value_or("");
    unit.extra = request.extra.value_or("");
    unit.map_name = request.map.value_or(NLSon ? base.map_name : "");
  }
  unit.font = request.font.value_or(request.keep && (defaults & pu::force_gdi) ? base.font : "");
  const std::uint32_t switched = job_flags | pu::numbered_hold;
  std::uint32_t flags = defaults & switched;
  flags = (flags & ~request.flags_given) | (request.flags_on & request.flags_given);
  if (request.banner && !request.banner_decided) flags &= ~pu::no_banner;
  unit.flags = (unit.flags & ~switched) | (flags & switched);
  if (!(unit.flags & pu::force_gdi)) {
    unit.flags &= ~(pu::bold | pu::italic);
    if (request.keep) {
      unit.font_size = 0;
      unit.tab_width = 0;
      unit.line_spacing = -1.0;
    }
  }
}

constexpr STR hold_file = "&HOLD&";

// The directory of &HOLD&; nothing when the VOC has none.
std::optional<std::string> hold_directory() {
  if (!VOC.in_use) return std::nullopt;
  KeyFile found = DBkeyfile(VOC, "", hold_file);
  if (!found.path || found.path->empty()) return std::nullopt;
  return std::move(found.path);
}

void clear_job_texts(PrintUnit& unit) {
  unit.form.clear();
  unit.printer.clear();
  unit.extra.clear();
  unit.font.clear();
  unit.copies = unit.priority = unit.first_page = unit.last_page = unit.font_size = unit.tab_width = 0;
  unit.defer_time = 0;
  unit.line_spacing = -1.0;
}

// The hold file's name, and &HOLD& made when the VOC has none; under NLS a new &HOLD& keeps
// its records unmapped.
bool prepare_hold_file(const Request& request, PrintUnit& unit) {
  if (!hold_directory()) {
    if (mkfile(hold_file) != 0) {
      warning(msg::hold_file_missing, hold_file);
      return false;
    }
    if (const std::optional<std::string> directory = hold_directory(); directory && NLSon) {
      std::string map = "DEFAULT";
      (void)NLSfilemap(*directory, map);
      map = "NONE";
      (void)NLSfilemap(*directory, map);
    }
  }
  if (!request.banner) {
    char name[16];
    std::snprintf(name, sizeof name, "P#%04d", request.unit);
    unit.name = name;
  }
  if (request.append_hold_number) unit.name = hold_next_number(unit.name);
  return true;
}

// Mode 2 prints to the device that ASSIGN gave the unit; the unit takes over its stream.
bool take_assigned_device(const Request& request, PrintUnit& unit) {
  const device_entry* device = assigned_print_device(request.unit);
  if (!device) {
    warning(msg::setptr_no_device, request.unit);
    return false;
  }
  clear_job_texts(unit);
  unit.flags =
      (unit.flags | pu::persistent | pu::no_banner) &
      ~(pu::final_eject | pu::hold_1 | pu::hold_2 | pu::report_job | pu::number_lines | pu::carriage_control |
        pu::spooled | pu::no_map | pu::force_gdi | pu::force_raw | pu::bold | pu::italic);
  unit.path = device->path;
  unit.descriptor = device->fd;
  if (NLSon && !device->map_name.empty()) unit.map_name = device->map_name;
  return true;
}

// The mode's own rules. False after a warning.
bool apply_mode(const Request& request, int mode, bool unmapped, PrintUnit& unit) {
  const std::uint32_t eject = unit.flags & pu::paging;
  const std::uint32_t kept = unit.flags & ~(job_flags | pu::spooled | pu::no_map | pu::numbered_hold);
  unit.mode = static_cast<OutputMode>(mode);
  switch (mode) {
    case 0:
      clear_job_texts(unit);
      unit.name.clear();
      unit.path.clear();
      unit.flags = kept | pu::no_banner | eject;
      if (NLSon) unit.map_name = "NONE";
      break;
    case 1: unit.flags |= pu::spooled | pu::no_map; break;
    case 2:
      if (!job_leader) {
        warning(msg::setptr_device_not_leader);
        return false;
      }
      return take_assigned_device(request, unit);
    case 3: {
      const std::uint32_t hold = unit.flags & (pu::persistent | pu::numbered_hold);
      clear_job_texts(unit);
      unit.flags = kept | pu::no_banner | eject | hold | (unmapped ? pu::no_map : 0);
      if (!prepare_hold_file(request, unit)) return false;
      break;
    }
  }
  if (!request.paging.value_or(true)) unit.body_lines = 0;
  unit.flags = (unit.flags & ~pu::paging_requested) | ((unit.flags & pu::paging) ? pu::paging_requested : 0);
  return true;
}

// The map that the printer's &DEVICE& record names; empty when it names none.
std::string printer_map_of(STR printer) {
  int status = 0;
  std::string name = Pget_printer_map(printer, status);
  return status == 0 ? name : std::string();
}

// Under NLS, the map that the unit's output passes; false after warning 47000. A hold file
// takes the map of &HOLD& unless that is NONE; then the map given, or none and `unmapped`.
bool choose_map(const Request& request, int mode, PrintUnit& unit, const PrintUnit* old, bool& unmapped) {
  unmapped = false;
  if (!NLSon) return true;
  std::string name;
  if (mode == 3) {
    int status = 0;
    name = Pget_hold_map(status);
    if (name == "NONE") {
      name = request.map.value_or("");
      unmapped = !request.map;
    }
  } else if (request.map) {
    name = *request.map;
  } else {
    if (request.printer && !request.printer->empty()) name = printer_map_of(*request.printer);
    if (name.empty() && old) name = old->map_name;
    if (name.empty()) name = NLSdefptrmap;
  }
  if (name.empty()) {
    unit.map_name.clear();
    unit.map = nullptr;
    return true;
  }
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) {
    warning(msg::map_unknown, name);
    return false;
  }
  unit.map_name = name;
  unit.map = pair.output;
  return true;
}

int units_in_use() {
  int n = 0;
  for (const ChannelEntry& e : Pctrl)
    if (e.unit && (e.unit->flags & pu::in_use)) ++n;
  return n;
}

// Puts the new unit in the channel's place. False after warning 20239.
bool install_unit(const PrintUnit& unit, int channel, bool carried_over) {
  ChannelEntry& entry = Pctrl[channel];
  if (!entry.unit && units_in_use() >= unit_slots) {
    warning(msg::setptr_no_free_unit);
    return false;
  }
  entry.unit = std::make_unique<PrintUnit>(unit);
  entry.unit->channel = channel;
  entry.unit->flags |= pu::in_use;
  if (!entry.stream) entry.stream = std::make_unique<OutputStream>();
  if (carried_over && entry.stream->is_open() && entry.stream->path() != unit.path) entry.stream->close();
  if (!carried_over) entry.unit->flags &= ~pu::open;
  // A device's stream belongs to its assignment: the unit writes through it and never closes it.
  if (unit.mode == OutputMode::device && unit.descriptor >= 0 && entry.stream->fd() != unit.descriptor)
    entry.stream->attach(unit.descriptor, unit.path, false);
  return true;
}

bool user_agrees() {
  printmsg(msg::setptr_question);
  const STR answer = input('?', 1, 0);
  if (answer.empty()) return true;
  return std::toupper(static_cast<unsigned char>(answer[0])) !=
         std::toupper(static_cast<unsigned char>(No[0]));
}

int setptr(STR sentence, Request& request) {
  if (!read_request(sentence, request)) return -1;
  const int channel = request.unit + 1;
  const PrintUnit* old = Pctrl[channel].unit.get();
  if (request.show_only) {
    show_unit(current_or_template(channel), request.unit);
    return 0;
  }
  const int mode = request.mode.value_or(static_cast<int>(old ? old->mode : print_template().mode));
  // The assignment owns the device's stream: the unit keeps its mode until UNASSIGN.
  if (old && static_cast<int>(old->mode) != mode) {
    if (const device_entry* device = assigned_print_device(request.unit)) {
      warning(msg::setptr_device_assigned, request.unit, device->name, static_cast<int>(old->mode));
      request.refusal_explained = true;
      return -1;
    }
  }
  PrintUnit candidate;
  bool unmapped = false;
  if (!choose_map(request, mode, candidate, old, unmapped)) return -1;
  const std::string map_name = candidate.map_name;
  const nls_map* map = candidate.map;
  close_running_job(request, channel, mode);
  BaseUnit base = base_unit(request, channel, mode);
  PrintUnit unit = base.unit;
  apply_settings(request, base.unit, unit);
  unit.channel = channel;
  compute_body_lines(unit);
  if (!apply_mode(request, mode, unmapped, unit)) return -1;
  if (NLSon && mode != 0) {
    unit.map_name = map_name;
    unit.map = map;
  }
  if (!request.brief) {
    show_unit(unit, request.unit);
    if (!user_agrees()) return -1;
  }
  if (!install_unit(unit, channel, base.carried_over)) return -1;
  if (request.unit == 0) {
    term.printer_width = unit.width;
    term.printer_length = unit.length;
  }
  return 0;
}

int verb_SETPTR() {
  Request request;
  const int result = setptr(verb_rest().value_or(STR()), request);
  if (result != 0 && !request.refusal_explained) warning(msg::setptr_not_done);
  return result;
}

int verb_SETPTR_DEFAULT() {
  if (getuid() != 0) {
    printmsg(msg::not_permitted);
    return -1;
  }
  if (!Pctrl[1].unit) {
    printmsg(msg::setptr_default_reset);
    reset_print_template();
    return 0;
  }
  set_print_template(*Pctrl[1].unit);
  printmsg(msg::setptr_default_set);
  return 0;
}

const VerbRows print_unit_verbs{{
    {62, "SETPTR", verb_SETPTR},
    {63, "SETPTR.DEFAULT", verb_SETPTR_DEFAULT},
}};

}  // namespace

void prtchan_release(int index) {
  if (index < 0 || index >= channel_count) return;
  ChannelEntry& entry = Pctrl[index];
  if (!entry.unit) return;
  if (entry.unit->flags & pu::open) {
    entry.unit->flags &= ~pu::persistent;
    Pclose(index);
  }
  if (entry.unit->mode != OutputMode::device) entry.stream.reset();
  entry.unit.reset();
}

}  // namespace kestrune
