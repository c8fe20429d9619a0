// DIVERT.OUT: copies or moves the terminal's output into a record of a directory file.

#include <cerrno>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/print_channel.h"
#include "file/access/keyfile.h"
#include "fileorg/directory/names.h"
#include "nls/maps/dirmap.h"
#include "nls/session/session.h"
#include "os/file.h"

namespace kestrune {

namespace {

namespace option {
constexpr int append = 195, truncate = 196, pause = 197, resume = 198, only = 199, also_terminal = 200;
}

void close_diversion() {
  (void)divert_open("");
  output_switches.divert = false;
  output_switches.divert_only = false;
}

// The directory of a file named in the VOC; nothing after a warning.
std::optional<std::string> diversion_directory(STR file) {
  const KeyFile found = VOC.in_use ? DBkeyfile(VOC, "", file) : KeyFile{};
  if (!found.path || found.path->empty()) {
    warning(msg::file_unreachable, file);
    return std::nullopt;
  }
  os::FileInfo info;
  if (const os::Result status = os::path_info(*found.path, info); !status.ok()) {
    mwarning(msg::divert_stat_failed, status.error, *found.path);
    return std::nullopt;
  }
  if (!info.is_directory) {
    warning(msg::divert_not_directory, file);
    return std::nullopt;
  }
  return *found.path;
}

// Opens the record, making it and the directories on its way when missing; `truncate` empties
// it first.
bool open_record(const std::string& directory, const std::string& name, bool truncate) {
  const std::string path = directory + "/" + name;
  os::FileInfo info;
  const bool exists = os::path_info(path, info).ok();
  if ((truncate || !exists) && mkpath(directory, name) != 0) {
    mwarning(msg::list_spill_not_created, ENOENT, path);
    return false;
  }
  if (!divert_open(path)) {
    mwarning(msg::list_spill_not_created, errno, path);
    return false;
  }
  return true;
}

int divert_on() {
  close_diversion();
  const std::optional<STR> file = verb_word();
  if (!file) {
    warning(msg::divert_no_file);
    return -1;
  }
  const std::optional<STR> record = verb_word();
  if (!record) {
    warning(msg::stack_name_missing);
    return -1;
  }
  const std::optional<std::string> directory = diversion_directory(*file);
  if (!directory) return -1;
  bool truncate = false, active = true, only = false;
  while (const std::optional<STR> word = verb_word()) {
    switch (getkey(*word)) {
      case option::append: truncate = false; break;
      case option::truncate: truncate = true; break;
      case option::pause: active = false; break;
      case option::resume: active = true; break;
      case option::only: only = true; break;
      case option::also_terminal: only = false; break;
      default: warning(msg::bad_date_format, *word); return -1;
    }
  }
  std::string id(*record);
  const std::string name = ze_to_unix(*directory, id);
  if (!open_record(*directory, name, truncate)) return -1;
  if (NLSon) {
    const DirectoryMap map = NLSgetdirmap(*directory);
    if (map.status != 0) {
      close_diversion();
      return -1;
    }
    Pset_divert_map(map.maps.output);
  }
  output_switches.divert = active;
  output_switches.divert_only = only;
  return 0;
}

int verb_DIVERT_OUT() {
  const std::optional<STR> word = verb_word();
  switch (keyword_of(word)) {
    case keyword::on: return divert_on();
    case keyword::off: close_diversion(); return 0;
    case option::pause:
    case option::resume:
      if (!divert_path()) {
        warning(msg::divert_not_open);
        return -1;
      }
      output_switches.divert = keyword_of(word) == option::resume;
      return 0;
    case option::only: output_switches.divert_only = true; return 0;
    case option::also_terminal: output_switches.divert_only = false; return 0;
    default: warning(msg::bad_date_format, word.value_or(STR())); return -1;
  }
}

const VerbRows divert_verbs{{{22, "DIVERT.OUT", verb_DIVERT_OUT}}};

}  // namespace

}  // namespace kestrune
