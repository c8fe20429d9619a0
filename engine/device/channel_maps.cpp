#include "device/channel_maps.h"

#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/map.h"
#include "nls/maps/dirmap.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

MapVocSource voc_source = nullptr;

FDESC* account_voc() { return voc_source ? voc_source() : nullptr; }

// The path that `name` names in the VOC; nothing when there is no VOC or no such file pointer.
std::optional<std::string> voc_file_path(STR name) {
  FDESC* voc = account_voc();
  if (voc == nullptr) return std::nullopt;
  std::optional<std::string> path = DBkeyfile(*voc, "", name).path;
  if (!path || path->empty()) return std::nullopt;
  return path;
}

// The printer's &DEVICE& record, by its name as given, upper-cased, then case-folded.
std::optional<std::string> device_record(FDESC& devices, STR printer) {
  std::string key(printer);
  int status = 0;
  std::string record = DBread(devices, key, status);
  if (status == read_status::found) return record;
  ltu(key);
  record = DBread(devices, key, status);
  if (status == read_status::found) return record;
  key = std::string(printer);
  str_fold_case(key);
  record = DBread(devices, key, status);
  if (status == read_status::found) return record;
  return std::nullopt;
}

}  // namespace

JobMapNames& job_map_names() {
  static JobMapNames names;
  return names;
}

bool set_terminal_map(const std::string& name) {
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) return false;
  job_map_names().terminal = name;
  if (PrintUnit* unit = Pctrl[0].unit.get()) {
    unit->map_name = name;
    unit->map = pair.output;
  }
  Pset_termmap(pair.output);
  Pset_terminal_input_map(pair.input);
  return true;
}

void clear_channel_maps() {
  job_map_names() = JobMapNames{};
  for (ChannelEntry& e : Pctrl)
    if (e.unit) e.unit->map = nullptr;
  Pset_termmap(nullptr);
  Pset_terminal_input_map(nullptr);
}

void set_map_voc_source(MapVocSource source) { voc_source = source; }

std::string nls_map_alias(STR name, int channel) {
  if (name == "AUX") return job_map_names().aux;
  if (name == "CRT") return job_map_names().terminal;
  if (name == "OS") return NLSosmap;
  if (name == "LPTR") {
    if (channel >= 0 && channel < channel_count) {
      const PrintUnit* unit = Pctrl[static_cast<std::size_t>(channel)].unit.get();
      if (unit != nullptr && (unit->flags & pu::open)) return unit->map_name;
    }
    return NLSdefptrmap;
  }
  return std::string(name);
}

std::string Pget_printer_map(STR printer, int& status) {
  status = -1;
  if (NLSon == 0) return {};
  const std::optional<std::string> path = voc_file_path("&DEVICE&");
  int open_status = 0;
  const OwnedFile devices = path ? OwnedFile::open(*path, open_status, 0) : OwnedFile();
  if (!devices) {
    warning(msg::file_unreachable, "&DEVICE&");
    return {};
  }
  const std::optional<std::string> record = device_record(*devices, printer);
  if (!record) return {};
  status = 0;
  return dyn_extract(*record, 19, 0, 0);
}

std::string Pget_file_map(STR name, int& status) {
  status = -1;
  if (NLSon == 0) return {};
  const std::optional<std::string> path = voc_file_path(name);
  if (!path) {
    status = -2;
    return {};
  }
  status = 0;
  return NLSgetdirmap(*path).name.value_or(NLSdefdirmap);
}

std::string Pget_hold_map(int& status) {
  std::string name = Pget_file_map("&HOLD&", status);
  if (status != -2) return name;
  status = 0;
  return "NONE";
}

std::string Pget_ph_map(int& status) {
  std::string name = Pget_file_map("&PH&", status);
  if (status != -2) return name;
  status = 0;
  return NLSosmap;
}

}  // namespace kestrune
