#include "command/lists/saved_lists.h"

#include <cerrno>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "file/access/accounts.h"
#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "fileorg/directory/names.h"
#include "nls/maps/dirmap.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "record/select/select.h"

namespace kestrune {

std::optional<int> list_number(std::optional<STR> word) {
  if (!word) {
    printmsg(msg::list_number_missing);
    return std::nullopt;
  }
  const std::optional<std::int64_t> number = decimal_integer(*word);
  if (!number || *number < 0 || *number >= select_list_count || word->find_first_of("+-") != STR::npos) {
    printmsg(msg::list_number_bad);
    return std::nullopt;
  }
  return static_cast<int>(*number);
}

void set_selected(int count) { int_store(count, ATvar[at::selected]); }

std::string path_in(STR directory, STR path) {
  if (path.starts_with('/')) return std::string(path);
  return std::string(directory) + "/" + std::string(path);
}

std::optional<std::string> account_saved_lists(STR account) {
  const std::optional<std::string> directory = getacct(account);
  if (!directory) {
    printmsg(msg::account_unknown, account);
    return std::nullopt;
  }
  ScopedFile other;
  int status = 0;
  if (DBopen(*other, *directory + "/VOC", status, 0) != 1) {
    warning(msg::account_no_voc, account);
    return std::nullopt;
  }
  const KeyFile found = DBkeyfile(*other, "", saved_lists_file);
  if (!found.path || found.path->empty()) {
    printmsg(msg::account_no_saved_lists, saved_lists_file, account);
    return std::nullopt;
  }
  return path_in(*directory, *found.path);
}

ListFileCheck check_list_file(std::string& path) {
  if (NLSon == 0) return ListFileCheck::usable;
  FDESC file;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return ListFileCheck::not_opened;
  std::string opened = file.path();
  DBclose(file);
  // A file that records NONE reads and writes its records as they are.
  const DirectoryMap map = NLSgetdirmap(opened);
  std::string name = map.name.value_or("");
  ltu(name);
  if (!name.empty() && name != "NONE") return ListFileCheck::own_map;
  path = std::move(opened);
  return ListFileCheck::usable;
}

std::optional<std::string> saved_list_path(const std::string& directory, STR name) {
  std::string id(name);
  std::string path = directory + "/" + ze_to_unix(directory, id);
  if (NLSon == 0 || NLSos_opmap == nullptr) return path;
  int status = map_ok;
  std::string mapped = NLSSTRmap(path, NLSos_opmap, &status, map_mode::every_byte);
  if (status != map_ok) {
    warning(msg::list_path_unmappable, path);
    return std::nullopt;
  }
  return mapped;
}

bool open_voc_file(FDESC& file, STR prefix, STR name) {
  if (!VOC.in_use) return false;
  const KeyFile found = DBkeyfile(VOC, prefix, name);
  if (!found.path || found.path->empty()) return false;
  int status = 0;
  return DBopen(file, *found.path, status, 0) == 1;
}

int saved_list_ids(SELLIST& list, STR bytes) {
  int count = 0;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    STR id = bytes.substr(0, end);
    if (end != STR::npos && id.ends_with('\r')) id.remove_suffix(1);
    SELappend(list, id);
    ++count;
    bytes = end == STR::npos ? STR() : bytes.substr(end + 1);
  }
  return count;
}

}  // namespace kestrune
