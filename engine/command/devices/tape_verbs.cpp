// ASSIGN and UNASSIGN of the devices of &DEVICE&, and the verbs that move and inspect an
// assigned tape: T.BCK, T.FWD, T.REW, T.UNLOAD, T.WEOF, T.EOD, T.WTLBL, T.RDLBL and T.READ.

#include "command/devices/tape_verbs.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/devices/print_unit_verbs.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "device/terminfo.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/file_lock.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/process_ids.h"
#include "platform/segments/process_segment.h"
#include "platform/signals/signals.h"
#include "record/files/open_by_name.h"

namespace kestrune {

int (*assign_sleep)(int seconds) = zesleep;

namespace {

namespace key {
constexpr int lptr = 33, mtu = 40, blk = 41, to = 61, from = 66, nopage = 30, hexadecimal = 207, map = 400;
constexpr int reality = 205, information = 206, pick = 211, in2 = 242;
}  // namespace key

constexpr int last_tape_unit = 7;
constexpr int last_print_channel = 256;

std::optional<int> number_in_range(std::optional<STR> word, int last) {
  if (!word) return std::nullopt;
  const std::optional<std::int64_t> n = decimal_integer(*word);
  if (!n || *n < 0 || *n > last) return std::nullopt;
  return static_cast<int>(*n);
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void release_locks(const device_entry& entry) {
  if (entry.locks_taken) DB1unlock(directory_of(entry.path), base_of(entry.path), entry.lock_files);
}

/// What the search for a device record found: the record, or none, or a read that failed.
struct DeviceLookup {
  std::optional<std::string> record;
  bool unreadable = false;  // the file layer has said why
};

// The device record under the name as typed, upper-cased, then case-folded; `name` becomes the
// form that found it. Only a missing record sends the search on to the next form: a file that
// cannot be read would not answer for another spelling either.
DeviceLookup read_device(FDESC& devices, std::string& name) {
  std::string forms[3] = {name, name, name};
  ltu(forms[1]);
  str_fold_case(forms[2]);
  for (const std::string& form : forms) {
    int status = 0;
    std::string record = DBread(devices, form, status);
    if (status == read_status::found) {
      name = form;
      return {std::move(record)};
    }
    if (status == read_status::unreadable) return {std::nullopt, true};
  }
  return {};
}

int label_kind_of_flavour() {
  if (Flavor & (flavour::pick | flavour::in2)) return 3;
  if (Flavor & (flavour::information | flavour::piopen)) return 4;
  if (Flavor & flavour::reality) return 1;
  return 0;
}

struct TapeRequest {
  std::int32_t block_size = 0;
  bool block_given = false;
  std::optional<std::string> map_name;  // the map the sentence names
};

// The device's map under NLS: the sentence's, else the record's, else the installation's
// default for the kind of device. No name at all is no map. False after warning 47002.
bool choose_device_map(const TapeRequest& request, STR record, bool tape, std::string& name, MapPair& maps) {
  maps = MapPair{};
  name.clear();
  if (NLSon == 0) return true;
  name = request.map_name ? *request.map_name : dyn_extract(record, 19, 0, 0);
  if (name.empty()) name = tape ? NLSdefdevmap : NLSdefptrmap;
  if (name.empty() || NLSfindmap(name, maps) == 0) return true;
  warning(msg::device_map_unknown, name);
  return false;
}

// The block size of a tape device: the sentence's or the record's, checked for its type.
bool settle_block_size(TapeUnit& unit, STR record, TapeRequest& request, std::string& shown) {
  std::int32_t size = request.block_size;
  std::string text = request.block_given ? std::to_string(size) : std::string();
  if (size == 0) {
    text = dyn_extract(record, 3, 0, 0);
    size = static_cast<std::int32_t>(decimal_integer(text).value_or(0));
  }
  if (unit.type == 'D' && unit.subtype == 'C') MTbufsiz = 8192;
  const std::int64_t minimum = decimal_integer(dyn_extract(record, 16, 0, 0)).value_or(0);
  if (minimum > MTbufsiz) MTbufsiz = static_cast<int>(minimum);
  const bool needs_size = unit.type == 'F' || unit.type == 'C';
  if ((needs_size && size < 16) || (unit.type == 'C' && size % 512 != 0) || size > MTbufsiz || size < 0) {
    warning(msg::tape_block_size_bad, text);
    return false;
  }
  unit.block_size = size;
  shown = text;
  return true;
}

int assign_tape(device_entry& entry, STR record, int unit_number, TapeRequest request, const MapPair& maps) {
  TapeUnit& unit = MTfile[static_cast<std::size_t>(unit_number)];
  const std::string type = dyn_extract(record, 4, 0, 0);
  TapeUnit fresh;
  fresh.type = type.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
  if (fresh.type == 'D')
    fresh.subtype = type.size() == 2 && std::toupper(static_cast<unsigned char>(type[1])) == 'T' ? 'T' : 'C';
  std::string shown;
  if (!settle_block_size(fresh, record, request, shown)) return -1;
  fresh.device_text = dyn_extract(record, 6, 0, 0);
  fresh.reel = 1;
  fresh.label_type = label_kind_of_flavour();
  const std::string mode = dyn_extract(record, 13, 0, 0);
  const char m = mode.empty() ? 'L' : static_cast<char>(std::toupper(static_cast<unsigned char>(mode[0])));
  fresh.mode = m == 'A' || m == 'E' ? m : 'L';
  auto yes = [&](int field) {
    const std::string v = dyn_extract(record, field, 0, 0);
    return v.empty() || std::toupper(static_cast<unsigned char>(v[0])) != 'N';
  };
  fresh.setting_15 = yes(15);
  fresh.setting_14 = yes(14);
  if (!MTopen(fresh, entry.path)) {
    warning(msg::device_unopenable, entry.path);
    return -1;
  }
  fresh.device = &entry;
  fresh.map = maps;
  MTclose(unit);
  unit = std::move(fresh);
  if (unit.block_size != 0)
    printmsg(msg::tape_assigned_block, entry.name, unit_number, unit.block_size);
  else
    printmsg(msg::tape_assigned, entry.name, unit_number);
  return 0;
}

// Who holds a device: what is known of the holder, the parts after the first each after a comma.
void say_device_holder(const device_entry& entry, const OneLockOutcome& outcome) {
  printmsg(msg::device_locked, entry.name);
  bool shown = false;
  const auto part = [&shown] {
    if (shown) fmtprint(",");
    shown = true;
  };
  if (outcome.holder_signature > 0) {
    part();
    printmsg(msg::device_locked_user, outcome.holder_signature & 0xFFFF);
  }
  if (outcome.lock_file_owner >= 0) {
    part();
    const auto uid = static_cast<std::uint32_t>(outcome.lock_file_owner);
    if (const std::optional<std::string> login = os::user_name(uid))
      fmtprint(" %s", *login);
    else
      fmtprint(" uid %i", outcome.lock_file_owner);
  }
  if (outcome.holder_pid >= 0) {
    part();
    printmsg(msg::device_locked_process, outcome.holder_pid);
  }
  if (!shown) printmsg(msg::device_locked_unknown);
  fmtprint("\n");
}

int print_units_in_use() {
  int n = 0;
  for (const ChannelEntry& e : Pctrl)
    if (e.unit && (e.unit->flags & pu::in_use)) ++n;
  return n;
}

// Takes the print device's lock files; WAIT tries again after 5, 10, 15, ... seconds.
bool lock_print_device(device_entry& entry, bool wait) {
  for (int pause = 5;; pause += 5) {
    OneLockOutcome outcome;
    if (DB1lock(directory_of(entry.path), base_of(entry.path), entry.lock_files, false, outcome) == 0) {
      entry.locks_taken = true;
      return true;
    }
    if (outcome.reason == 2) {
      printmsg(msg::device_lock_not_made);
      return false;
    }
    if (!wait) {
      say_device_holder(entry, outcome);
      return false;
    }
    (void)assign_sleep(pause);
  }
}

int assign_print_channel(std::unique_ptr<device_entry>& entry, int channel, bool wait, const MapPair& maps) {
  if (!lock_print_device(*entry, wait)) return -1;
  const os::Result fd =
      os::open_file(entry->path, {.access = os::Access::write, .create = true, .mode = 0660});
  if (!fd.ok()) {
    warning(msg::device_unopenable, entry->path);
    release_locks(*entry);
    return -1;
  }
  entry->fd = static_cast<int>(fd.value);
  const int index = channel + 1;
  prtchan_release(index);
  // The device takes a print unit of its own; with none free nothing of it is kept.
  if (print_units_in_use() >= unit_slots) {
    warning(msg::setptr_no_free_unit);
    (void)os::close_file(std::exchange(entry->fd, -1));
    release_locks(*entry);
    return -1;
  }
  ChannelEntry& slot = Pctrl[static_cast<std::size_t>(index)];
  slot.unit = std::make_unique<PrintUnit>(print_template());
  PrintUnit& unit = *slot.unit;
  unit.mode = OutputMode::device;
  Pmake(unit, index, false);
  unit.mode = OutputMode::device;
  unit.channel = index;
  if (channel == 0) {
    unit.width = term.printer_width;
    unit.length = term.printer_length;
  }
  unit.path = entry->path;
  unit.flags = (unit.flags | pu::in_use | pu::persistent) & ~pu::spooled;
  compute_body_lines(unit);
  slot.stream = std::make_unique<OutputStream>();
  slot.stream->attach(entry->fd, entry->path, false);
  unit.descriptor = entry->fd;
  unit.map_name = entry->map_name;
  unit.map = maps.output;
  printmsg(msg::print_channel_assigned, entry->name, channel);
  return 0;
}

bool assign_allowed() {
  if (job_leader) return true;
  warning(msg::assign_not_leader);
  return false;
}

int assign_list() {
  printmsg(msg::assignments_heading);
  for (const device_entry* e = DEVhead.get(); e; e = e->next.get())
    printmsg(e->tape ? msg::assigned_tape_unit : msg::assigned_print_channel, e->name, e->unit);
  return 0;
}

// What ASSIGN names: a device and the tape unit or print channel it becomes.
struct AssignTarget {
  std::string name;
  bool tape = false;
  int unit = 0;
};

// "TO MTU n" or "TO LPTR n" after the device's name; nothing after the warning.
std::optional<AssignTarget> assign_target(std::string name) {
  const std::optional<STR> to = verb_word();
  const std::optional<STR> kind = to && getkey(*to) == key::to ? verb_word() : std::nullopt;
  const int kind_key = kind ? getkey(*kind) : 0;
  if (kind_key != key::mtu && kind_key != key::lptr) {
    warning(msg::bad_date_format, kind ? *kind : to ? *to : STR());
    return std::nullopt;
  }
  const bool tape = kind_key == key::mtu;
  const std::optional<STR> number_word = verb_word();
  const std::optional<int> unit = number_in_range(number_word, tape ? last_tape_unit : last_print_channel);
  if (!unit) {
    warning(tape ? msg::tape_unit_out_of_range : msg::print_channel_bad, number_word.value_or(STR()));
    return std::nullopt;
  }
  return AssignTarget{std::move(name), tape, *unit};
}

// MAP name: a map that is not known is warned of and the installation's default taken. False
// when NLS is off.
bool read_map_option(TapeRequest& request) {
  if (NLSon == 0) {
    printmsg(msg::maps_without_nls);
    return false;
  }
  const std::optional<STR> map = verb_word();
  MapPair found;
  if (map && NLSfindmap(*map, found) == 0) {
    request.map_name = std::string(*map);
  } else {
    warning(msg::map_unknown, map.value_or(STR()));
    request.map_name = NLSdefdevmap;
  }
  return true;
}

// BLK size: false after the warning of a size that is not a whole number.
bool read_block_option(TapeRequest& request) {
  const std::optional<STR> size = verb_word();
  const std::optional<std::int64_t> n = size ? decimal_integer(*size) : std::nullopt;
  if (!n || *n < 0) {
    warning(msg::tape_block_size_bad, size.value_or(STR()));
    return false;
  }
  request.block_size = static_cast<std::int32_t>(*n);
  request.block_given = true;
  return true;
}

// The BLK and MAP options of a tape, as many as the sentence gives; `word` is left on the first
// word that is neither. False when one is refused.
bool read_tape_options(std::optional<STR>& word, TapeRequest& request) {
  for (int k = 0; word && ((k = getkey(*word)) == key::blk || k == key::map); word = verb_word()) {
    const bool read = k == key::map ? read_map_option(request) : read_block_option(request);
    if (!read) return false;
  }
  return true;
}

// A last word WAIT, or -WAIT, in any case.
bool asks_to_wait(std::optional<STR> word) {
  std::string last = word ? std::string(*word) : std::string();
  if (!last.empty() && last[0] == '-') last.erase(0, 1);
  ltu(last);
  return last == "WAIT";
}

// The record of `name` in &DEVICE&, `name` becoming the form that found it; nothing after the
// warning.
std::optional<std::string> device_record(std::string& name) {
  DeviceLookup found;
  {
    const OwnedFile devices = open_in_voc(VOC, "", DEVFIL);
    if (!devices) {
      warning(msg::file_unreachable, DEVFIL);
      return std::nullopt;
    }
    found = read_device(*devices, name);
  }
  if (found.unreadable) return std::nullopt;
  if (!found.record) warning(msg::record_not_in_file, name, DEVFIL);
  return std::move(found.record);
}

// Whether another device holds the unit or channel already; warned of when it does.
bool unit_taken(const AssignTarget& target) {
  for (const device_entry* e = DEVhead.get(); e; e = e->next.get())
    if (e->unit == target.unit && e->tape == target.tape) {
      warning(target.tape ? msg::tape_unit_taken : msg::print_channel_taken, e->name, e->unit);
      return true;
    }
  return false;
}

std::unique_ptr<device_entry> new_device_entry(const AssignTarget& target, STR record,
                                               const std::string& map_name) {
  auto entry = std::make_unique<device_entry>();
  entry->name = target.name;
  entry->path = dyn_extract(record, 2, 0, 0);
  entry->lock_files = dyn_extract(record, 5, 0, 0);
  entry->unit = target.unit;
  entry->tape = target.tape;
  entry->map_name = map_name;
  return entry;
}

// A device of a tape type (C, D, F or T in field 4) cannot be a print channel.
bool tape_type(STR record) {
  const std::string type = dyn_extract(record, 4, 0, 0);
  const char t = type.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
  return t == 'C' || t == 'D' || t == 'F' || t == 'T';
}

int verb_ASSIGN() {
  if (!assign_allowed()) return -1;
  std::optional<STR> word = verb_word();
  if (!word) return assign_list();
  std::optional<AssignTarget> target = assign_target(std::string(*word));
  if (!target) return -1;
  TapeRequest request;
  word = verb_word();
  if (target->tape && !read_tape_options(word, request)) return -1;
  const bool wait = asks_to_wait(word);
  const std::optional<std::string> record = device_record(target->name);
  if (!record) return -1;
  std::string map_name;
  MapPair maps;
  if (!choose_device_map(request, *record, target->tape, map_name, maps)) return -1;
  if (unit_taken(*target)) return -1;
  std::unique_ptr<device_entry> entry = new_device_entry(*target, *record, map_name);
  if (target->tape) {
    if (assign_tape(*entry, *record, target->unit, request, maps) != 0) return -1;
  } else {
    if (tape_type(*record)) {
      warning(msg::print_device_is_tape);
      return -1;
    }
    if (assign_print_channel(entry, target->unit, wait, maps) != 0) return -1;
  }
  entry->next = std::move(DEVhead);
  DEVhead = std::move(entry);
  return 0;
}

int verb_UNASSIGN() {
  if (!assign_allowed()) return -1;
  const std::optional<STR> word = verb_word();
  if (!word) return assign_list();
  std::string forms[3] = {std::string(*word), std::string(*word), std::string(*word)};
  str_fold_case(forms[1]);
  ltu(forms[2]);
  for (const std::string& form : forms)
    for (device_entry* e = DEVhead.get(); e; e = e->next.get())
      if (e->name == form) {
        unassign_one(*e);
        return 0;
      }
  warning(msg::device_not_assigned, *word);
  return -1;
}

// [MTU n] [count] [LPTR [n]]
struct TapeArgs {
  int unit = 0;
  int count = 0;
  int channel = 0;  // channel + 1; 0 when none
};

std::optional<TapeArgs> tape_args() {
  TapeArgs args;
  std::optional<STR> word = verb_word();
  if (word && getkey(*word) == key::mtu) {
    const std::optional<STR> n = verb_word();
    if (!n) {
      warning(msg::tape_unit_missing);
      return std::nullopt;
    }
    const std::optional<std::int64_t> unit = decimal_integer(*n);
    if (!unit) {
      warning(msg::tape_unit_word_bad, *n);
      return std::nullopt;
    }
    args.unit = static_cast<int>(*unit);
    word = verb_word();
  }
  if (word) {
    const std::optional<std::int64_t> count = decimal_integer(*word);
    if (!count || *count < 0) {
      warning(msg::tape_count_bad, *word);
      return std::nullopt;
    }
    args.count = static_cast<int>(*count);
    word = verb_word();
  }
  if (word && getkey(*word) == key::lptr) {
    const std::optional<STR> n = verb_word();
    const std::optional<int> channel = n ? number_in_range(n, last_print_channel) : std::optional<int>(0);
    if (!channel) {
      warning(msg::print_channel_bad, *n);
      return std::nullopt;
    }
    args.channel = *channel + 1;
  }
  return args;
}

int tape_failed(const Message& message) {
  mwarning(message, tape_errno >= 800 || tape_errno == 0 ? 0 : tape_errno);
  return -1;
}

int verb_T_BCK() {
  const std::optional<TapeArgs> args = tape_args();
  if (!args) return -1;
  if (args->count > 0)
    return MTbackspace(args->unit, args->count) == 0 ? 0 : tape_failed(msg::tape_back_records_failed);
  return MTbackspace_file(args->unit) == 0 ? 0 : tape_failed(msg::tape_back_file_failed);
}

int verb_T_FWD() {
  const std::optional<TapeArgs> args = tape_args();
  if (!args) return -1;
  if (args->count > 0)
    return MTskip_records(args->unit, args->count) == 0 ? 0 : tape_failed(msg::tape_forward_records_failed);
  return MTskip_file(args->unit) == 0 ? 0 : tape_failed(msg::tape_forward_file_failed);
}

int verb_T_REW() {
  const std::optional<TapeArgs> args = tape_args();
  if (!args) return -1;
  return MTrewind(args->unit) == 0 ? 0 : tape_failed(msg::tape_rewind_failed);
}

int verb_T_UNLOAD() {
  const std::optional<TapeArgs> args = tape_args();
  if (!args) return -1;
  if (MTrewind(args->unit) != 0 || MTunload(args->unit) != 0) return tape_failed(msg::tape_unload_failed);
  return 0;
}

// The count is not a number of marks: one mark is written whatever it says.
int verb_T_WEOF() {
  const std::optional<TapeArgs> args = tape_args();
  if (!args) return -1;
  return MTwrite_filemark(args->unit) == 0 ? 0 : tape_failed(msg::tape_file_mark_failed);
}

int verb_T_EOD() {
  const std::optional<TapeArgs> args = tape_args();
  if (!args) return -1;
  int files = 0;
  for (;;) {
    if (MTskip_file(args->unit) != 0) return tape_failed(msg::tape_forward_file_failed);
    int status = 0;
    (void)MTread(args->unit, status);
    ++files;
    if (status == 0) continue;
    if (tape_errno == tape_status::no_more_data) break;
    if (tape_errno == tape_status::file_mark) {
      (void)MTbackspace(args->unit, 1);
      break;
    }
    return tape_failed(msg::tape_end_not_found);
  }
  printmsg(msg::tape_files_skipped, files);
  return 0;
}

std::optional<int> unit_word() {
  const std::optional<STR> n = verb_word();
  if (!n) {
    warning(msg::tape_unit_missing);
    return std::nullopt;
  }
  const std::optional<std::int64_t> unit = decimal_integer(*n);
  if (!unit) {
    warning(msg::tape_unit_word_bad, *n);
    return std::nullopt;
  }
  return static_cast<int>(*unit);
}

int verb_T_WTLBL() {
  int unit = 0;
  std::optional<STR> word = verb_word();
  if (word && getkey(*word) == key::mtu) {
    const std::optional<int> n = unit_word();
    if (!n) return -1;
    unit = *n;
    word = verb_word();
  }
  int kind = 3;
  if (word) {
    const int k = getkey(*word);
    if (k == key::reality || k == key::pick || k == key::in2 || k == key::information) {
      kind = k == key::reality ? 1 : k == key::information ? 4 : 3;
      word = verb_word();
    }
  }
  std::string label;
  if (word && getkey(*word) == key::lptr) {
    const std::optional<STR> n = verb_word();
    if (n && !number_in_range(n, last_print_channel)) {
      warning(msg::print_channel_bad, *n);
      return -1;
    }
  } else if (word) {
    label = std::string(*word);
  }
  const TapeUnit* u = tape_unit_of(unit);
  const STR text1 = u ? STR(u->text1) : STR();
  return MTwrite_label(unit, text1, label, kind) == 0 ? 0 : tape_failed(msg::tape_write_failed);
}

// Reads the label at the start of a file; -1 when it cannot, 1 when there is none.
int read_tape_label(int n, bool rdlbl, int expected_reel) {
  TapeUnit* unit = tape_unit_of(n);
  if (!unit || !unit->device) {
    tape_errno = tape_status::unassigned;
    warning(msg::tape_label_read_failed);
    return -1;
  }
  if (unit->type == 'D' && unit->records != 0) return -1;
  // A cartridge's label is read in 512 bytes, whatever its blocks.
  const bool cartridge = labels_in_512(*unit);
  const std::int32_t own_size = unit->block_size;
  if (cartridge) unit->block_size = cartridge_label_size;
  TapeLabelRead label;
  const int found = MTread_label(n, label);
  if (cartridge) unit->block_size = own_size;
  if (found == 1) {
    if (rdlbl) printmsg(msg::tape_no_label);
    return 1;
  }
  if (found != 0) return -1;
  const std::int32_t s = unit->block_size, b = label.block_size;
  if (s != 0 && b != 0 && s != b) {
    if (b < 16 || b > MTbufsiz || (unit->type == 'C' && b % cartridge_label_size != 0)) {
      printmsg(msg::tape_block_size_unusable, b);
    } else {
      const bool moved = MTtake_label_block_size(n, b);
      printmsg(msg::tape_label_block_size, b);
      if (!moved) printmsg(msg::tape_label_reposition_failed);
    }
  }
  printmsg(msg::tape_label, label.reel, unit->block_size, label.time, label.date, label.text);
  if (rdlbl && expected_reel > 0 && expected_reel != label.reel) printmsg(msg::tape_reel_not_expected);
  unit->reel = label.reel;
  return 0;
}

int verb_T_RDLBL() {
  const std::optional<TapeArgs> args = tape_args();
  if (!args) return -1;
  return read_tape_label(args->unit, true, args->count) < 0 ? -1 : 0;
}

// The bytes of the character that begins with `lead` under NLS, by its UTF-8 lead byte.
std::size_t shown_length(unsigned char lead) {
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  return 1;
}

// One piece of a block as text: without NLS each byte outside 0x20 to 0x7E is a dot; under NLS
// only the control bytes are, and a character is shown whole. Padded to `columns` characters,
// with a blank between groups of `group` characters when `group` is not 0.
std::string shown_text(STR piece, std::size_t columns, std::size_t group = 0) {
  std::string shown;
  std::size_t characters = 0;
  const auto next_position = [&] {
    if (group != 0 && characters != 0 && characters % group == 0 && characters < columns) shown += ' ';
    ++characters;
  };
  for (std::size_t at = 0; at < piece.size();) {
    next_position();
    const auto b = static_cast<unsigned char>(piece[at]);
    const std::size_t length = NLSon != 0 ? std::min(shown_length(b), piece.size() - at) : 1;
    if (b < 0x20 || (NLSon == 0 && b > 0x7E))
      shown += '.';
    else
      shown.append(piece.substr(at, length));
    at += length;
  }
  while (characters < columns) {
    next_position();
    shown += ' ';
  }
  return shown;
}

void show_block(int channel, STR block, bool hex) {
  const std::size_t piece_size = hex ? 16 : 64;
  for (std::size_t k = 0; k < block.size();) {
    std::size_t end = std::min(k + piece_size, block.size());
    // Under NLS the text display keeps a character that the piece would cut.
    if (NLSon != 0 && !hex) {
      std::size_t at = k;
      while (at < end) at += shown_length(static_cast<unsigned char>(block[at]));
      end = std::min(at, block.size());
    }
    const STR piece = block.substr(k, end - k);
    std::string line;
    if (hex) {
      std::string digits;
      for (std::size_t i = 0; i < piece.size(); ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(piece[i]));
        digits += two;
        if (i % 4 == 3 && i + 1 < 16) digits += ' ';
      }
      const std::string text = shown_text(piece, 16);
      char head[96];
      std::snprintf(head, sizeof head, "0x%5zx : %-35s :    %4zu :", k, digits.c_str(), k);
      line = head + text + ":\n";
    } else {
      char head[32];
      std::snprintf(head, sizeof head, "%5zu : ", k);
      line = head + shown_text(piece, 64, 16) + " :\n";
    }
    Pprint(channel, line);
    k = end;
  }
}

// What T.READ is asked to do: the unit, the blocks from and to, how they are shown and where.
struct TapeReadRequest {
  int channel = -1;  // LPTR's print channel, or -1 for the terminal
  int unit = 0;
  bool unit_given = false;
  std::optional<std::int64_t> first, last;
  bool hex = false, nopage = false;
};

// LPTR, with the channel that may follow it (0 when none does); `word` is left on the word after.
bool read_channel_option(std::optional<STR>& word, TapeReadRequest& request) {
  request.channel = 0;
  word = verb_word();
  if (word && getkey(*word) == 0) {
    const std::optional<int> c = number_in_range(word, last_print_channel);
    if (!c) {
      warning(msg::print_channel_bad, *word);
      return false;
    }
    request.channel = *c;
    word = verb_word();
  }
  return true;
}

// FROM n or TO n, each given once.
bool read_limit_option(bool is_from, TapeReadRequest& request) {
  std::optional<std::int64_t>& limit = is_from ? request.first : request.last;
  if (limit) {
    warning(is_from ? msg::tape_read_from_twice : msg::tape_read_to_twice);
    return false;
  }
  const std::optional<STR> n = verb_word();
  if (!n) {
    warning(is_from ? msg::tape_read_from_missing : msg::tape_read_to_missing);
    return false;
  }
  limit = decimal_integer(*n);
  if (!limit) {
    warning(is_from ? msg::tape_read_from_bad : msg::tape_read_to_bad, *n);
    return false;
  }
  return true;
}

// One word of T.READ other than LPTR, and what follows it that belongs to it.
bool read_tape_read_word(STR word, TapeReadRequest& request) {
  const int k = getkey(word);
  if (k == key::mtu) {
    if (request.unit_given) {
      warning(msg::tape_read_unit_twice);
      return false;
    }
    const std::optional<int> n = unit_word();
    if (!n) return false;
    request.unit = *n;
    request.unit_given = true;
    return true;
  }
  if (k == key::from || k == key::to) return read_limit_option(k == key::from, request);
  if (k == key::hexadecimal) {
    request.hex = true;
  } else if (k == key::nopage) {
    request.nopage = true;
  } else {
    warning(msg::tape_read_word, word);
    return false;
  }
  return true;
}

std::optional<TapeReadRequest> tape_read_request() {
  TapeReadRequest request;
  std::optional<STR> word = verb_word();
  while (word) {
    if (getkey(*word) == key::lptr) {
      if (!read_channel_option(word, request)) return std::nullopt;
      continue;
    }
    if (!read_tape_read_word(*word, request)) return std::nullopt;
    word = verb_word();
  }
  return request;
}

// Prints blocks `from` to `to` of the tape, which stands before block `from`, on print unit
// `out`; a read that fails ends the dump after its warning.
void dump_blocks(int unit, const TapeUnit* u, std::int64_t from, std::int64_t to, int out, bool hex) {
  for (std::int64_t n = from; n <= to; ++n) {
    int status = 0;
    std::string block = MTread(unit, status);
    if (status != 0) {
      tape_failed(msg::tape_label_read_failed);
      break;
    }
    Pprintmsg(out, msg::tape_block_heading.number, static_cast<std::int32_t>(n),
              static_cast<std::int32_t>(block.size()));
    bool unmapped = false;
    if (u && tape_mapped(*u)) block = tape_map_text(*u, block, false, unmapped);
    if (unmapped) warning(msg::tape_text_unmappable);
    show_block(out, block, hex);
  }
}

int verb_T_READ() {
  const std::optional<TapeReadRequest> request = tape_read_request();
  if (!request) return -1;
  const int unit = request->unit;
  const std::int64_t from = request->first.value_or(1), to = request->last.value_or(999999999);
  if (from < 0) {
    warning(msg::tape_read_from_bad, std::to_string(from));
    return -1;
  }
  if (to < from) {
    warning(msg::tape_read_to_bad, std::to_string(to));
    return -1;
  }
  const TapeUnit* u = tape_unit_of(unit);
  if (u && u->device && u->label_type != 0 && u->label_type != 4 && read_tape_label(unit, false, 0) < 0)
    return -1;
  if (from > 1 && MTskip_records(unit, static_cast<int>(from - 1)) != 0)
    return tape_failed(msg::tape_forward_records_failed);
  const int out = request->channel >= 0 ? request->channel + 1 : 0;
  const bool nopage = request->nopage;
  PrintUnit* terminal = Pctrl[0].unit.get();
  const bool paused = terminal && (terminal->flags & pu::pause);
  if (nopage && terminal) terminal->flags &= ~pu::pause;
  // The page pause and the channel are given back however the dump ends. A normal end raised
  // inside it (a quit at a page pause) ends the verb as a failure; any other unwind goes on to
  // the caller once they are.
  const std::optional<int> unwound = run_in_layer(LayerKind::verb, [&] {
    if (out != 0) (void)Popen(out);
    dump_blocks(unit, u, from, to, out, request->hex);
    if (out != 0) Pflush(out);
  });
  if (nopage && paused && terminal) terminal->flags |= pu::pause;
  if (out != 0) (void)Pclose(out);
  if (unwound) {
    if (*unwound == unwind_code::normal_end) return -1;
    fatal_error(*unwound);
  }
  return 0;
}

const VerbRows tape_verbs{{
    {3, "ASSIGN", verb_ASSIGN},
    {68, "T.BCK", verb_T_BCK},
    {69, "T.EOD", verb_T_EOD},
    {70, "T.FWD", verb_T_FWD},
    {71, "T.RDLBL", verb_T_RDLBL},
    {72, "T.READ", verb_T_READ},
    {73, "T.REW", verb_T_REW},
    {74, "T.UNLOAD", verb_T_UNLOAD},
    {75, "T.WEOF", verb_T_WEOF},
    {76, "T.WTLBL", verb_T_WTLBL},
    {80, "UNASSIGN", verb_UNASSIGN},
}};

}  // namespace

void unassign_one(device_entry& e) {
  std::unique_ptr<device_entry> entry = device_unlink(e);
  if (!entry) return;
  release_locks(*entry);
  if (entry->tape) {
    TapeUnit& unit = MTfile[static_cast<std::size_t>(entry->unit % 10)];
    if (unit.device == entry.get()) {
      MTclose(unit);
      unit = TapeUnit{};
    }
    printmsg(msg::tape_unassigned, entry->name, entry->unit);
    return;
  }
  const int index = entry->unit + 1;
  if (Pctrl[static_cast<std::size_t>(index)].unit &&
      Pctrl[static_cast<std::size_t>(index)].unit->mode == OutputMode::device) {
    prtchan_release(index);
    Pctrl[static_cast<std::size_t>(index)].stream.reset();
  }
  if (entry->fd >= 0) (void)os::close_file(entry->fd);
  printmsg(msg::print_channel_unassigned, entry->name, entry->unit);
}

void unassign_all() {
  while (DEVhead) unassign_one(*DEVhead);
}

}  // namespace kestrune
