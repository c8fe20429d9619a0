// A process's NLS set-up. The segment is a file of the home, written whole under a lock and then
// renamed into place, so a process sees either no segment or a complete one; a creator that dies
// while loading drops its lock, and the next process loads again.
#include "nls/session/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "nls/files.h"
#include "nls/segment/segment.h"
#include "nls/session/locale.h"
#include "nls/session/map_walk.h"
#include "os/shared/shared.h"
#include "platform/config.h"

namespace kestrune {

int NLSon = 0;
int NLSlcmode = 0;
int NLSlcload = 0;
int NLSshmkey = -1;
std::string NLSosmap;
const nls_map* NLSos_ipmap = nullptr;
const nls_map* NLSos_opmap = nullptr;
std::string NLSdefsrvmap;
const nls_map* NLSsrv_ipmap = nullptr;
const nls_map* NLSsrv_opmap = nullptr;
std::string NLSdefgcimap;
std::string NLSdefseqmap;
std::string NLSdefdirmap;
int NLSopenelse = 0;

namespace {

struct ProcessState {
  os::Mapping segment;
  std::string seq_map;  // empty: the default
  std::string gci_map;
  MapPair gci_maps;
  std::string srv_map;
  int telnet = 0;
};

ProcessState& process() {
  static ProcessState state;
  return state;
}

const ClientTables* tables = nullptr;

int environment_number(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

/// True when `name` is a leading part of `word`, the empty name included.
bool leading_part_of(STR name, STR word) { return name.size() <= word.size() && word.starts_with(name); }

STR before_parenthesis(STR name) { return name.substr(0, name.find('(')); }

/// Whether a map file that the segment lacks can be read now.
bool readable_now(const std::vector<std::string>& unread) {
  std::string bytes;
  return std::any_of(unread.begin(), unread.end(),
                     [&bytes](const std::string& map) { return nls_files::read_all(map, bytes).ok(); });
}

/// Maps the segment file read-only when it holds a complete segment, with locales when they are
/// wanted (a segment made while locales were off has none). A segment that lacks a map file that
/// can be read now counts as none, unless `as_made` (this process has just made it).
bool attach(const std::string& path, bool want_locales, bool as_made = false) {
  const os::Result fd = os::open_file(path, {.access = os::Access::read});
  if (!fd.ok()) return false;
  const int handle = static_cast<int>(fd.value);
  os::FileInfo info;
  bool ok =
      os::file_info(handle, info).ok() && info.size >= static_cast<std::int64_t>(nls_layout::first_record);
  os::Mapping mapping;
  if (ok) ok = mapping.map(handle, static_cast<std::size_t>(info.size), false).ok();
  (void)os::close_file(handle);
  if (!ok) return false;
  const NlsSegmentView view(std::span<const std::byte>(mapping.data(), mapping.size()));
  // A damaged segment counts as none, and is made again.
  if (view.state() != nls_layout::ready || view.record_count() < 2 || !view.records_valid()) return false;
  if (view.locale_area() > 0 ? !LocaleView::whole(view) : want_locales) return false;
  if (!as_made && readable_now(view.unread_maps())) return false;
  process().segment = std::move(mapping);
  set_nls_segment(view);
  return true;
}

enum class Made { ok, no_maps, no_locales, not_written };

/// Loads the maps and locales of the home into a new segment file. Only the holder of the lock
/// file calls this.
Made make_segment(const NlsConfig& config, int& error) {
  const std::string maps = config.home + "/nls/maps/install";
  std::size_t size = 0;
  std::vector<MapFileInfo> files;
  if (nls_shm_init(maps, size, files) != 0) return Made::no_maps;
  std::unique_ptr<locale_desc> locales;
  if (config.locales_on) {
    (void)NLSLCCreateLocDesc(locales);
    if (const int status = nls_load_locales(config.home, *locales, config.report_loading)) {
      error = status;
      return Made::no_locales;
    }
  }
  std::vector<std::byte> image;
  image.reserve(size);
  const MapLoad load = nls_load_map(image, files, config.report_loading);
  if (locales) (void)nls_place_locales(image, *locales, config.report_loading);
  add_unread_list(image, load.unread);
  const std::int32_t ready = nls_layout::ready;
  std::memcpy(image.data() + nls_layout::state, &ready, 4);
  const std::string path = nls_segment_path(config.home);
  const std::string fresh = path + ".new";
  const os::Result written =
      nls_files::write_all(fresh, STR(reinterpret_cast<const char*>(image.data()), image.size()));
  if (!written.ok()) {
    (void)os::remove_file(fresh);
    error = written.error;
    return Made::not_written;
  }
  if (!os::rename_file(fresh, path).ok()) {
    (void)os::remove_file(fresh);
    error = written.error;
    return Made::not_written;
  }
  return Made::ok;
}

/// Attaches the home's segment, making it first when there is none that is complete.
NlsSetup attach_or_make(const NlsConfig& config) {
  const std::string path = nls_segment_path(config.home);
  if (attach(path, config.locales_on)) return NlsSetup::ready;
  const os::Result lock =
      os::open_file(path + ".lock", {.access = os::Access::read_write, .create = true, .mode = 0644});
  if (!lock.ok()) {
    warning(msg::nls_directory_missing, config.home + "/nls");
    warning(msg::nls_no_segment);
    return NlsSetup::fatal;
  }
  const int lock_fd = static_cast<int>(lock.value);
  // A creator that dies drops the lock; then this process finds no complete segment and loads.
  NlsSetup result = NlsSetup::ready;
  if (!os::lock_file(lock_fd, os::FileLockKind::exclusive, true).ok()) {
    warning(msg::nls_segment_unusable);
    result = NlsSetup::fatal;
  } else if (!attach(path, config.locales_on)) {
    int error = 0;
    switch (make_segment(config, error)) {
      case Made::ok:
        if (!attach(path, config.locales_on, true)) {
          warning(msg::nls_segment_unusable);
          result = NlsSetup::fatal;
        }
        break;
      case Made::no_maps:
        warning(msg::nls_no_segment);
        result = NlsSetup::fatal;
        break;
      case Made::no_locales:
        warning(msg::nls_locales_unreadable, error);
        result = NlsSetup::fatal;
        break;
      case Made::not_written:
        if (error == 12) {
          warning(msg::nls_segment_no_memory);
          std::fprintf(stderr, "%s\n", os::error_text(error).c_str());
        }
        warning(msg::nls_segment_unusable);
        result = NlsSetup::fatal;
        break;
    }
  }
  (void)os::unlock_file(lock_fd);
  (void)os::close_file(lock_fd);
  return result;
}

void choose_locale(const NlsConfig& config) {
  if (!config.job_leader && config.job_locale) {
    (void)take_job_locale(*config.job_locale);
    return;
  }
  const char* lang = std::getenv("ZELANG");
  const std::string name = lang ? lang : !config.default_locale.empty() ? config.default_locale : "OFF";
  int entry;
  if (NLSLCFindLocale(name, entry) != 0) {
    NLSlcmode = 0;
    warning(msg::nls_locale_unknown, name);
    warning(msg::nls_locales_off);
    return;
  }
  if (NLSLCSetCurrentLocale(entry, -1) != 0) {
    NLSlcmode = 0;
    warning(msg::nls_locales_off);
    return;
  }
  (void)NLSLCSavedLocale(-3);
}

/// Finds a standing map; a name that is set but unknown switches NLS off.
bool standing_map(const std::string& name, const nls_map*& input, const nls_map*& output) {
  input = output = nullptr;
  if (name.empty()) return true;
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) {
    warning(msg::nls_map_unknown, name);
    warning(msg::nls_switched_off);
    return false;
  }
  input = pair.input;
  output = pair.output;
  return true;
}

void switch_off() {
  NLSon = 0;
  NLSlcmode = 0;
}

ExternalMarks marks_through(const nls_map* output) {
  static constexpr char bytes[6] = {'\x80', '\xFB', '\xFC', '\xFD', '\xFE', '\xFF'};
  ExternalMarks marks;
  for (int k = 0; k < 6; ++k)
    marks[static_cast<std::size_t>(k)] = NLStSTRmap(STR(bytes + k, 1), output, nullptr);
  return marks;
}

}  // namespace

NlsConfig nls_config_from(const ConfigRecord& record, std::string home) {
  NlsConfig config;
  config.home = std::move(home);
  config.nls_on = record.nls_on != 0;
  config.locales_on = record.nls_locale_mode != 0;
  config.os_map = std::string(config_text(record.nls_os_map));
  config.server_map = std::string(config_text(record.nls_server_map));
  config.gci_map = std::string(config_text(record.nls_gci_map));
  config.seq_map = std::string(config_text(record.nls_sequential_map));
  config.dir_map = std::string(config_text(record.nls_dir_map));
  config.default_locale = std::string(config_text(record.nls_locale));
  return config;
}

std::string nls_segment_path(const std::string& home) { return home + "/nls/segment"; }

void nls_segment_remove(const std::string& home) { (void)os::remove_file(nls_segment_path(home)); }

NlsSetup nls_session_init(const NlsConfig& config) {
  if (environment_number("ZENLSOFF") != 0) {
    switch_off();
    return NlsSetup::ready;
  }
  const bool locales_off = environment_number("ZENLSLCOFF") != 0;
  if (NLSshmkey > 0) return NlsSetup::ready;
  NLSon = config.nls_on ? 1 : 0;
  NLSlcmode = config.locales_on ? 1 : 0;
  NLSosmap = config.os_map;
  NLSdefsrvmap = config.server_map;
  NLSdefgcimap = config.gci_map;
  NLSdefseqmap = config.seq_map;
  NLSdefdirmap = config.dir_map;
  NLSopenelse = config.open_else ? 1 : 0;
  set_nls_home(config.home);
  if (!NLSon) {
    NLSlcmode = NLSlcload = 0;
    return NlsSetup::ready;
  }
  if (attach_or_make(config) != NlsSetup::ready) {
    NLSshmkey = 0;
    switch_off();
    return NlsSetup::fatal;
  }
  NLSshmkey = 1;
  if (locales_off) NLSlcmode = 0;
  NLSlcload = NLSlcmode;
  set_job_locale(config.job_locale);
  if (NLSlcmode) choose_locale(config);
  if (!standing_map(NLSosmap, NLSos_ipmap, NLSos_opmap) ||
      !standing_map(NLSdefsrvmap, NLSsrv_ipmap, NLSsrv_opmap)) {
    switch_off();
    return NlsSetup::off;
  }
  const nls_map *gci_in, *gci_out;
  if (!standing_map(NLSdefgcimap, gci_in, gci_out)) {
    switch_off();
    return NlsSetup::off;
  }
  process().gci_maps = {gci_in, gci_out, 0};
  return NlsSetup::ready;
}

void nls_session_fin() {
  set_job_locale(nullptr);
  reset_locale_state();
  set_nls_segment(NlsSegmentView());
  process().segment.unmap();
  NLSos_ipmap = NLSos_opmap = NLSsrv_ipmap = NLSsrv_opmap = nullptr;
  if (NLSshmkey > 0) NLSshmkey = -1;
}

int NLSSetFromTelnet(int flag) {
  process().telnet = flag;
  return flag;
}

int NLSsetseqmap(STR name) {
  name = before_parenthesis(name);
  if (leading_part_of(name, "DEFAULT")) {
    process().seq_map.clear();
    return 1;
  }
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) return 0;
  process().seq_map = name;
  return 1;
}

std::string nls_defseqmap() {
  if (!process().seq_map.empty()) return process().seq_map;
  return NLSdefseqmap + "(NLSDEFSEQMAP)";
}

int NLSsetgcimap(STR name) {
  name = before_parenthesis(name);
  ProcessState& p = process();
  MapPair pair;
  if (leading_part_of(name, "DEFAULT")) {
    if (NLSfindmap(NLSdefgcimap, pair) != 0) return 0;
    p.gci_map = NLSdefgcimap;
  } else if (leading_part_of(name, "OS")) {
    pair = {NLSos_ipmap, NLSos_opmap, 0};
    p.gci_map = NLSosmap;
  } else {
    if (NLSfindmap(name, pair) != 0) return 0;
    p.gci_map = name;
  }
  p.gci_maps = pair;
  return 1;
}

std::string nls_defgci_osmap() {
  const ProcessState& p = process();
  if (p.gci_map.empty() || p.gci_map == NLSdefgcimap) return NLSdefgcimap + "(NLSDEFGCIMAP)";
  if (p.gci_map == NLSosmap) return NLSosmap + "(NLSDEFOSMAP)";
  return p.gci_map;
}

MapPair nls_gci_maps() { return process().gci_maps; }

int NLSsetsrvmap(std::string& name, ExternalMarks* marks, int* defaulted) {
  if (defaulted) *defaulted = 0;
  if (!NLSon) return -1;
  constexpr STR table = "nls/maps/CLIENT.MAPS";
  std::string map_name = name, record;
  if (tables && tables->exists(table)) {
    bool found = tables->read(table, name, record);
    if (const std::size_t colon = name.find(':'); !found && colon != std::string::npos) {
      found = tables->read(table, name.substr(0, colon) + ":DEFAULT", record);
      if (found && defaulted) *defaulted = 1;
    }
    if (found) {
      const std::size_t mark = record.find(mark::field);
      map_name = mark == std::string::npos ? std::string() : record.substr(mark + 1);
    }
  }
  if (leading_part_of(map_name, "DEFAULT")) map_name = NLSdefsrvmap;
  MapPair pair;
  if (NLSfindmap(map_name, pair) != 0) return -2;
  NLSsrv_ipmap = pair.input;
  NLSsrv_opmap = pair.output;
  process().srv_map = map_name;
  name = map_name;
  if (marks) *marks = marks_through(NLSsrv_opmap);
  return 0;
}

int NLSgetsrvmap(std::string& name, ExternalMarks* marks) {
  if (!NLSon) return -1;
  name = process().srv_map.empty() ? NLSdefsrvmap : process().srv_map;
  if (marks) {
    if (!NLSsrv_opmap) return -2;
    *marks = marks_through(NLSsrv_opmap);
  }
  return 0;
}

void set_client_tables(const ClientTables* client) { tables = client; }
const ClientTables* client_tables() { return tables; }

}  // namespace kestrune
