#include "file/access/companion.h"

#include <cerrno>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/access/keyfile.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "platform/home.h"
#include "platform/session/children.h"

namespace kestrune {

namespace {

std::optional<std::string> voc_record(FDESC& voc, STR id) {
  int status = 0;
  std::string record = DBread(voc, id, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

bool exists(const std::string& path) {
  os::FileInfo info;
  return os::path_info(path, info).ok();
}

/// The long-name option of create.file, which its VOC entry carries: option "V" in field 4 and
/// "LONGNAMES" as field 5.
bool long_names(FDESC& voc) {
  const std::optional<std::string> record = voc_record(voc, "CREATE.FILE");
  if (!record) return false;
  const std::string options = dyn_extract(*record, 4, 0, 0);
  return options.find_first_of("Vv") != std::string::npos && dyn_extract(*record, 5, 0, 0) == "LONGNAMES";
}

/// Makes the companion of a program file whose data directory lies in the account, with the
/// organisation of that directory. False when it may not be made here (after a warning).
bool make_local(FDESC& voc, const std::string& file, STR pointer, const std::string& companion, bool create,
                bool object) {
  if (!create) {
    warning(msg::companion_not_made, file);
    return false;
  }
  const std::string data = dyn_extract(pointer, 2, 0, 0);
  std::string directory = data;
  // A multi-level file keeps its own data file of the same name inside the directory.
  if (dyn_extract(pointer, 4, 0, 0).starts_with("M")) directory += "/" + file;
  const bool type1 = exists(directory + "/.Type1");
  const std::optional<std::string_view> home = getzehome(0);
  const std::string program = std::string(home.value_or("")) + "/bin/create.file";
  if (callunix(program, {long_names(voc) ? "NO_PLONG" : "NO_P", companion, type1 ? "1" : "19"}) != 0)
    warning(msg::hold_file_missing, companion);
  if (NLSon && object) {
    // The object code is bytes, never text to be mapped.
    const KeyFile made = DBkeyfile(voc, "", companion);
    if (made.path && !made.path->empty()) {
      const std::string map = *made.path + "/.zenlsmap";
      os::OpenOptions options;
      options.access = os::Access::write;
      options.create = true;
      options.truncate = true;
      const os::Result opened = os::open_file(map, options);
      const std::string_view text = "NONE\n0";
      os::Result wrote = opened;
      if (opened.ok()) {
        const int fd = static_cast<int>(opened.value);
        wrote = os::write_all(fd, {text.data(), text.size()});
        (void)os::close_file(fd);
      }
      if (!wrote.ok()) mwarning(msg::file_missing_or_unopenable, wrote.error, map);
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> mkdoto(FDESC& voc, STR name, bool create, bool object) {
  const std::string file(name.substr(0, name.find(',')));
  const std::string suffix = object ? ".O" : ".L";
  const std::string companion = file + suffix;
  if (const KeyFile found = DBkeyfile(voc, "", companion); found.path && !found.path->empty())
    return found.path;
  if (const std::optional<std::string> other = voc_record(voc, companion)) {
    warning(msg::companion_not_a_file, companion, dyn_extract(*other, 1, 0, 0));
    return std::nullopt;
  }
  const std::optional<std::string> pointer = voc_record(voc, file);
  if (!pointer) {
    int_store(-1, ATvar[at::system_return_code]);
    warning(msg::companion_not_made, file);
    return std::nullopt;
  }
  const std::string kind = dyn_extract(*pointer, 1, 0, 0).substr(0, 1);
  int status = 0;
  if (kind == "F" || kind == "f") {
    const std::string data = dyn_extract(*pointer, 2, 0, 0);
    if (data.find('/') == std::string::npos) {
      if (!make_local(voc, file, *pointer, companion, create, object)) return std::nullopt;
    } else {
      const std::string new_data = data + suffix;
      const std::string entry =
          std::string("F") + mark::field + new_data + mark::field + dyn_extract(*pointer, 3, 0, 0) + suffix;
      if (DBwrite(voc, companion, entry, 0, status) != WriteResult::written) {
        warning(msg::file_unreachable, companion, 1);
        return std::nullopt;
      }
      printmsg(msg::companion_pointer_made, companion, new_data);
    }
  } else if (kind == "Q" || kind == "q") {
    const std::string target = dyn_extract(*pointer, 3, 0, 0);
    const std::string entry = std::string("Q") + mark::field + dyn_extract(*pointer, 2, 0, 0) + mark::field +
                              target.substr(0, target.find(',')) + suffix;
    if (DBwrite(voc, companion, entry, 0, status) != WriteResult::written) {
      warning(msg::file_unreachable, companion, 1);
      return std::nullopt;
    }
    printmsg(msg::companion_remote_pointer_made, companion, dyn_extract(*pointer, 2, 0, 0));
  } else {
    warning(msg::file_unreachable, file, kind == "P" || kind == "p" ? 2 : 1);
    return std::nullopt;
  }
  // Whatever made it, the companion must now be a file the VOC names; a pointer to nothing goes.
  const KeyFile made = DBkeyfile(voc, "", companion);
  if (!made.path || made.path->empty()) {
    warning(msg::file_unreachable, companion);
    (void)DBdelete(voc, companion, 0);  // a clean-up: the open fails either way
    return std::nullopt;
  }
  if (!exists(*made.path)) {
    mwarning(msg::companion_path_missing, ENOENT, *made.path);
    (void)DBdelete(voc, companion, 0);  // a clean-up: the open fails either way
    return std::nullopt;
  }
  const KeyFile dictionary = DBkeyfile(voc, "DICT", companion);
  if (dictionary.path && !dictionary.path->empty() && !exists(*dictionary.path))
    mwarning(msg::file_missing_or_unopenable, ENOENT, *dictionary.path);
  return made.path;
}

}  // namespace kestrune
