#include "device/tape/unit_keys.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/channel_maps.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "device/terminfo.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "platform/segments/process_segment.h"

namespace kestrune {

namespace {

namespace key_status {
inline constexpr int out_of_range = 6, cannot_set = 10, unknown_key = 28, bad_unit = 29;
}

// The bits of the option word (key 7).
namespace option_bit {
inline constexpr std::uint32_t carriage_control_on = 0x80000000u, line_numbers = 0x20000000u,
                               no_banner = 0x10000000u, no_final_eject = 0x08000000u,
                               carriage_control_off = 0x04000000u, deferred = 0x01000000u,
                               printer_named = 0x00400000u, banner_named = 0x00200000u,
                               copies_set = 0x00100000u, report_job = 0x00040000u, always = 0x00010000u,
                               priority_set = 0x00004000u, no_priority = 0x00002000u, holds = 0x00000C00u,
                               no_defer = 0x00000100u;
}

constexpr std::uint32_t hold_bits = pu::hold_1 | pu::hold_2;
// From "no NLS mapping" up, the bits of a printer's job.
constexpr std::uint32_t printer_high_bits = 0xFFE00000u;

// Keys the system does not support, by the name the warning gives.
const char* unsupported_name(int key, bool setting) {
  switch (key) {
    case 6: return setting ? "PU$LEFTMARGIN" : nullptr;
    case 13: return "PU$DISKNUMBER";
    case 16: return setting ? "PU$DISABLE" : nullptr;
    case 17: return setting ? "PU$CONNECT" : nullptr;
    case 18: return "PU$DEVICENO";
    case 20: return "PU$USEROPTS";
    case 21: return setting ? "PU$RELEASE" : nullptr;
    case 22: return NLSon ? nullptr : "PU$NLSMAP";
    case 1001: return setting ? nullptr : "PU$COLUMNSLEFT";
    case 1007: return setting ? nullptr : "PU$ASSIGN";
    default: return nullptr;
  }
}

std::optional<int> channel_of(int unit) {
  if (unit == -1) return 0;
  if (unit == 0) return Printer;
  if (unit >= 1 && unit <= 255) return unit + 1;
  return std::nullopt;
}

// The unit of `channel` as it is, or as a new one would be made.
PrintUnit copy_of(int channel) {
  if (Pctrl[channel].unit) return *Pctrl[channel].unit;
  PrintUnit unit;
  Pmake(unit, channel, true);
  if (channel == 0) {
    unit.width = term.width;
    unit.length = term.length;
    unit.bottom_margin = term.bottom_margin;
  } else if (channel == 1) {
    unit.width = term.printer_width;
    unit.length = term.printer_length;
  }
  compute_body_lines(unit);
  return unit;
}

void clear_spooler_settings(PrintUnit& unit) {
  unit.copies = unit.first_page = unit.last_page = unit.priority = 0;
  unit.defer_time = 0;
  unit.form.clear();
  unit.printer.clear();
  unit.font.clear();
  unit.font_size = unit.tab_width = 0;
  unit.line_spacing = -1.0;
  unit.job = unit.owner_pid = 0;
}

// A unit that `ptr_unit_set` is about to make starts from plain settings.
void prepare_new(PrintUnit& unit) {
  unit.flags &= ~(pu::paging | pu::paging_requested);
  if (unit.top_margin != 0 || unit.bottom_margin != 0) unit.flags |= pu::paging | pu::paging_requested;
  unit.flags &= ~(hold_bits | pu::no_banner | pu::number_lines | pu::carriage_control | pu::persistent |
                  pu::force_gdi | pu::force_raw | pu::bold | pu::italic);
  unit.flags |= pu::final_eject;
  clear_spooler_settings(unit);
  // The name of a hold file unit is its record in &HOLD&: without it the output would have
  // no file to go to.
  if (unit.mode != OutputMode::hold_file) unit.name.clear();
  compute_body_lines(unit);
}

std::uint32_t option_word(const PrintUnit& unit) {
  using namespace option_bit;
  std::uint32_t word = always | (unit.flags & holds);
  word |= (unit.flags & pu::carriage_control) ? carriage_control_on : carriage_control_off;
  if (unit.flags & pu::number_lines) word |= line_numbers;
  if (unit.flags & pu::no_banner) word |= no_banner;
  if (!(unit.flags & pu::final_eject)) word |= no_final_eject;
  word |= unit.defer_time != 0 ? deferred : no_defer;
  if (!unit.printer.empty()) word |= printer_named;
  if (!unit.name.empty()) word |= banner_named;
  if (unit.copies > 0) word |= copies_set;
  if (unit.flags & pu::report_job) word |= report_job;
  word |= unit.priority != 0 ? priority_set : no_priority;
  return word;
}

void set_option_word(PrintUnit& unit, std::uint32_t word) {
  using namespace option_bit;
  auto set = [&](std::uint32_t flag, bool on) { unit.flags = on ? unit.flags | flag : unit.flags & ~flag; };
  if (word & (carriage_control_on | carriage_control_off))
    set(pu::carriage_control, word & carriage_control_on);
  set(pu::number_lines, word & line_numbers);
  set(pu::no_banner, word & no_banner);
  set(pu::final_eject, !(word & no_final_eject));
  set(pu::report_job, word & report_job);
  unit.flags = (unit.flags & ~hold_bits) | (word & holds);
  if (word & no_defer) unit.defer_time = 0;
}

std::int64_t number_of(const UnitKeyValue& value) {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
  return std::atoll(std::get<std::string>(value).c_str());
}

double real_of(const UnitKeyValue& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return static_cast<double>(*n);
  return std::atof(std::get<std::string>(value).c_str());
}

std::string text_of(const UnitKeyValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::get<double>(value));
  return text;
}

std::int64_t flag_value(const PrintUnit& unit, std::uint32_t flag) { return (unit.flags & flag) ? 1 : 0; }

bool read_key(int key, int channel, const PrintUnit& unit, UnitKeyValue& value) {
  switch (key) {
    case 1: value = std::int64_t{static_cast<int>(unit.mode)}; return true;
    case 2:
    case 1006: value = std::int64_t{unit.width}; return true;
    case 3: value = std::int64_t{unit.length}; return true;
    case 4: value = std::int64_t{unit.top_margin}; return true;
    case 5: value = std::int64_t{unit.bottom_margin}; return true;
    case 6: value = std::int64_t{0}; return true;
    case 7: value = std::int64_t{option_word(unit)}; return true;
    case 8: value = unit.defer_time == 0 ? std::int64_t{-1} : unit.defer_time; return true;
    case 9: value = unit.form; return true;
    case 10: value = unit.name; return true;
    case 11: value = unit.printer; return true;
    case 12: value = std::int64_t{unit.copies}; return true;
    case 14: value = flag_value(unit, pu::pause); return true;
    case 15: value = std::int64_t{unit.page}; return true;
    case 16: value = flag_value(unit, pu::open); return true;
    case 17:
      value = std::int64_t{Pctrl[channel].unit && (Pctrl[channel].unit->flags & pu::in_use) ? channel : 0};
      return true;
    case 19: value = std::int64_t{unit.priority}; return true;
    case 22: value = unit.map_name; return true;
    case 23: value = flag_value(unit, pu::bold); return true;
    case 24: value = flag_value(unit, pu::italic); return true;
    case 25: value = unit.font; return true;
    case 26: value = std::int64_t{unit.font_size}; return true;
    case 27: value = flag_value(unit, pu::force_gdi); return true;
    case 28: value = unit.line_spacing; return true;
    case 29: value = flag_value(unit, pu::force_raw); return true;
    case 30: value = std::int64_t{unit.tab_width}; return true;
    case 1002: value = std::int64_t{unit.body_lines - unit.line}; return true;
    case 1003: value = std::int64_t{unit.heading_lines}; return true;
    case 1004: value = std::int64_t{unit.footing_lines}; return true;
    case 1005: value = std::int64_t{unit.body_lines}; return true;
    default: return false;
  }
}

enum class Change { none, changed, warned };

// What a key set leaves for the slot: a device's stream to take over, when mode 2 chose one.
struct SetState {
  int channel = 0;
  int unit_number = 0;
  bool existed = false;
  int device_fd = -1;
};

bool find_map(PrintUnit& unit, const std::string& name) {
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) fatal(msg::map_unknown, name);
  unit.map_name = name;
  unit.map = pair.output;
  return true;
}

Change to_spooler(PrintUnit& unit) {
  unit.mode = OutputMode::spooler;
  unit.flags |= pu::spooled | pu::no_map;
  if (NLSon) {
    int status = 0;
    std::string map = Pget_printer_map(unit.printer, status);
    if (status != 0 || map.empty()) map = NLSdefptrmap;
    if (!map.empty()) find_map(unit, map);
  }
  return Change::changed;
}

Change to_device(PrintUnit& unit, SetState& state) {
  if (!job_leader) {
    warning(msg::setptr_device_not_leader);
    return Change::warned;
  }
  device_entry* device = assigned_print_device(state.unit_number);
  if (!device) {
    warning(msg::setptr_no_device, state.unit_number);
    return Change::warned;
  }
  clear_spooler_settings(unit);
  unit.mode = OutputMode::device;
  unit.flags |= pu::persistent | pu::no_banner;
  unit.flags &= ~(pu::final_eject | hold_bits | pu::report_job | pu::number_lines | pu::carriage_control |
                  pu::spooled | pu::no_map | pu::force_gdi | pu::force_raw | pu::bold | pu::italic);
  unit.path = device->path;
  if (NLSon && !device->map_name.empty()) find_map(unit, device->map_name);
  state.device_fd = device->fd;
  return Change::changed;
}

Change to_hold_file(PrintUnit& unit, const SetState& state) {
  clear_spooler_settings(unit);
  unit.mode = OutputMode::hold_file;
  unit.flags |= pu::no_banner;
  unit.flags &= ~(pu::final_eject | hold_bits | pu::report_job | pu::number_lines | pu::carriage_control |
                  pu::spooled | printer_high_bits);
  if (!hold_file_directory()) {
    warning(msg::hold_file_missing, "&HOLD&");
    return Change::warned;
  }
  if (unit.name.empty()) {
    char name[16];
    std::snprintf(name, sizeof name, "P#%04d", state.unit_number & 0xFFFF);
    unit.name = name;
  }
  if (NLSon) {
    int status = 0;
    const std::string map = Pget_hold_map(status);
    if (map == "NONE") {
      unit.flags |= pu::no_map;
      if (unit.map_name.empty()) unit.map_name = NLSdefptrmap;
    } else if (!map.empty()) {
      unit.map_name = map;
    }
  }
  return Change::changed;
}

Change set_mode(PrintUnit& unit, std::int64_t value, SetState& state) {
  const int mode = value < 1 ? 1 : value > 3 ? 2 : static_cast<int>(value);
  if (state.existed && static_cast<int>(unit.mode) == mode) return Change::none;
  if (state.existed && DEVhead) {
    warning(msg::setptr_device_assigned, DEVhead->unit, DEVhead->name, static_cast<int>(unit.mode));
    return Change::warned;
  }
  ChannelEntry& entry = Pctrl[state.channel];
  if (state.existed && (entry.unit->flags & pu::open)) {
    entry.unit->flags &= ~pu::persistent;
    (void)Pclose(state.channel);
    unit = *entry.unit;
  }
  switch (mode) {
    case 1: return to_spooler(unit);
    case 2: return to_device(unit, state);
    default: return to_hold_file(unit, state);
  }
}

// What setting one key did: taken, refused as out of range, or passed over since it does not
// apply to the unit's mode.
enum class Taken { yes, out_of_range, passed_over };

// Sets an int field of the unit from a value whose range the rule checks.
template <int PrintUnit::*field, auto in_range>
Taken set_number(PrintUnit& unit, const UnitKeyValue& value) {
  const std::int64_t n = number_of(value);
  if (!in_range(unit, n)) return Taken::out_of_range;
  unit.*field = static_cast<int>(n);
  return Taken::yes;
}

template <std::string PrintUnit::*field>
Taken set_text(PrintUnit& unit, const UnitKeyValue& value) {
  unit.*field = text_of(value);
  return Taken::yes;
}

// Turns a flag on or off: a number of 0 or more, any but 0 being on. GDI and raw output
// exclude each other.
template <std::uint32_t flag>
Taken set_flag(PrintUnit& unit, const UnitKeyValue& value) {
  const std::int64_t n = number_of(value);
  if (n < 0) return Taken::out_of_range;
  unit.flags = n ? unit.flags | flag : unit.flags & ~flag;
  if (n && flag == pu::force_gdi) unit.flags &= ~pu::force_raw;
  if (n && flag == pu::force_raw) unit.flags &= ~pu::force_gdi;
  return Taken::yes;
}

constexpr auto positive = [](const PrintUnit&, std::int64_t n) { return n > 0; };
constexpr auto not_negative = [](const PrintUnit&, std::int64_t n) { return n >= 0; };
constexpr auto is_priority = [](const PrintUnit&, std::int64_t n) { return n >= 0 && n <= 255; };
// The page keeps room for its body between the margins.
constexpr auto length_fits = [](const PrintUnit& u, std::int64_t n) {
  return n > u.top_margin + u.bottom_margin;
};
constexpr auto top_margin_fits = [](const PrintUnit& u, std::int64_t n) {
  return n >= 0 && n + u.bottom_margin < u.length;
};
constexpr auto bottom_margin_fits = [](const PrintUnit& u, std::int64_t n) {
  return n >= 0 && u.top_margin + n < u.length;
};

struct KeySetter {
  int key;
  bool spooler_only;  // a key that only a printer's job uses: taken in mode 1, ignored in the others
  Taken (*set)(PrintUnit& unit, const UnitKeyValue& value);
};

constexpr KeySetter key_setters[] = {
    {2, false, set_number<&PrintUnit::width, positive>},
    {3, false, set_number<&PrintUnit::length, length_fits>},
    {4, false, set_number<&PrintUnit::top_margin, top_margin_fits>},
    {5, false, set_number<&PrintUnit::bottom_margin, bottom_margin_fits>},
    {7, true,
     [](PrintUnit& unit, const UnitKeyValue& value) {
       set_option_word(unit, static_cast<std::uint32_t>(number_of(value)));
       return Taken::yes;
     }},
    {8, true,
     [](PrintUnit& unit, const UnitKeyValue& value) {
       const std::int64_t n = number_of(value);
       if (n < -1) return Taken::out_of_range;
       unit.defer_time = n == -1 ? 0 : n;
       return Taken::yes;
     }},
    {9, true, set_text<&PrintUnit::form>},
    {10, false,
     [](PrintUnit& unit, const UnitKeyValue& value) {
       if (unit.mode != OutputMode::spooler && unit.mode != OutputMode::hold_file) return Taken::passed_over;
       unit.name = text_of(value);
       return Taken::yes;
     }},
    {11, true,
     [](PrintUnit& unit, const UnitKeyValue& value) {
       unit.printer = text_of(value);
       if (NLSon) {
         int map_status = 0;
         const std::string map = Pget_printer_map(unit.printer, map_status);
         if (map_status == 0 && !map.empty()) find_map(unit, map);
       }
       return Taken::yes;
     }},
    {12, true, set_number<&PrintUnit::copies, not_negative>},
    {14, true, set_flag<pu::pause>},
    {15, true,
     [](PrintUnit& unit, const UnitKeyValue& value) {
       const std::int64_t n = number_of(value);
       if (n <= 0) return Taken::out_of_range;
       unit.page = static_cast<int>(n - 1);
       return Taken::yes;
     }},
    {19, true, set_number<&PrintUnit::priority, is_priority>},
    {22, false,
     [](PrintUnit& unit, const UnitKeyValue& value) {
       const bool unmapped_hold_file = unit.mode == OutputMode::hold_file && (unit.flags & pu::no_map);
       if (unit.mode != OutputMode::spooler && !unmapped_hold_file) return Taken::passed_over;
       find_map(unit, text_of(value));
       return Taken::yes;
     }},
    {23, true, set_flag<pu::bold>},
    {24, true, set_flag<pu::italic>},
    {25, true, set_text<&PrintUnit::font>},
    {26, true, set_number<&PrintUnit::font_size, not_negative>},
    {27, true, set_flag<pu::force_gdi>},
    {28, true,
     [](PrintUnit& unit, const UnitKeyValue& value) {
       const double factor = real_of(value);
       if (factor < 0.0) return Taken::out_of_range;
       unit.line_spacing = factor;
       return Taken::yes;
     }},
    {29, true, set_flag<pu::force_raw>},
    {30, true, set_number<&PrintUnit::tab_width, not_negative>},
};

Change set_key(int key, PrintUnit& unit, const UnitKeyValue& value, SetState& state, int& status) {
  if (key == 1) return set_mode(unit, number_of(value), state);
  if (key > 1000 && key <= 1007) {
    status = key_status::cannot_set;
    return Change::none;
  }
  const auto setter = std::find_if(std::begin(key_setters), std::end(key_setters),
                                   [key](const KeySetter& s) { return s.key == key; });
  if (setter == std::end(key_setters)) {
    status = key_status::unknown_key;
    return Change::none;
  }
  if (setter->spooler_only && unit.mode != OutputMode::spooler) return Change::none;
  switch (setter->set(unit, value)) {
    case Taken::out_of_range: status = key_status::out_of_range; return Change::none;
    case Taken::passed_over: return Change::none;
    case Taken::yes: break;
  }
  compute_body_lines(unit);
  return Change::changed;
}

int units_in_use() {
  int n = 0;
  for (const ChannelEntry& e : Pctrl)
    if (e.unit && (e.unit->flags & pu::in_use)) ++n;
  return n;
}

// Puts the changed copy into the channel's slot. 1 after warning 20239.
int store(const PrintUnit& unit, const SetState& state) {
  ChannelEntry& entry = Pctrl[state.channel];
  if (!entry.unit && units_in_use() >= unit_slots) {
    warning(msg::setptr_no_free_unit);
    return 1;
  }
  const bool had_unit = entry.unit != nullptr;
  const OutputMode old_mode = had_unit ? entry.unit->mode : OutputMode::none;
  const std::string old_path = had_unit ? entry.unit->path : std::string();
  if (!had_unit) entry.unit = std::make_unique<PrintUnit>();
  *entry.unit = unit;
  entry.unit->channel = state.channel;
  entry.unit->flags |= pu::in_use;
  if (!entry.stream) entry.stream = std::make_unique<OutputStream>();
  PrintUnit& stored = *entry.unit;
  if (state.device_fd >= 0) {
    // A device's stream belongs to its assignment: it is handed over, never closed here.
    if (old_mode != OutputMode::device) entry.stream->close();
    entry.stream->attach(state.device_fd, stored.path, false);
    stored.descriptor = state.device_fd;
  } else if ((stored.flags & pu::open) && stored.path != old_path && entry.stream->is_open()) {
    entry.stream->close();
    if (stored.mode == OutputMode::device || stored.mode == OutputMode::hold_file)
      reopen_unit_stream(stored, *entry.stream);
  }
  return 0;
}

}  // namespace

UnitKeyKind unit_key_kind(int key) {
  switch (key) {
    case 9:
    case 10:
    case 11:
    case 22:
    case 25: return UnitKeyKind::text;
    case 28: return UnitKeyKind::real;
    default: return UnitKeyKind::number;
  }
}

device_entry* assigned_print_device(int unit) {
  for (device_entry* d = DEVhead.get(); d; d = d->next.get()) {
    if (d->tape || d->unit != unit || d->fd < 0) continue;
    bool in_use = false;
    for (int channel = 1; channel < channel_count; ++channel) {
      const ChannelEntry& e = Pctrl[channel];
      if (channel != unit + 1 && e.unit && e.unit->mode == OutputMode::device && e.unit->path == d->path)
        in_use = true;
    }
    if (!in_use) return d;
  }
  return nullptr;
}

int ptr_unit_get(int key, int unit, UnitKeyValue& value, int& status) {
  status = 0;
  const std::optional<int> channel = channel_of(unit);
  if (!channel) {
    status = key_status::bad_unit;
    return 0;
  }
  if (const char* name = unsupported_name(key, false)) {
    warning(msg::setptr_unsupported, name);
    return 1;
  }
  if (!read_key(key, *channel, copy_of(*channel), value)) status = key_status::unknown_key;
  return 0;
}

int ptr_unit_set(int key, int unit, const UnitKeyValue& value, int& status) {
  status = 0;
  const std::optional<int> channel = channel_of(unit);
  if (!channel) {
    status = key_status::bad_unit;
    return 0;
  }
  if (const char* name = unsupported_name(key, true)) {
    warning(msg::setptr_unsupported, name);
    return 1;
  }
  SetState state;
  state.channel = *channel;
  state.unit_number = *channel - 1;
  state.existed = Pctrl[*channel].unit != nullptr;
  PrintUnit copy = copy_of(*channel);
  if (!state.existed) prepare_new(copy);
  const Change change = set_key(key, copy, value, state, status);
  if (change == Change::warned) return 1;
  if (change == Change::none || status != 0) return 0;
  return store(copy, state);
}

}  // namespace kestrune
