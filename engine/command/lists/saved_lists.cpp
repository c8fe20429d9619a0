#include "command/lists/saved_lists.h"

#include <cerrno>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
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
#include "os/file.h"
#include "os/files/file_mode.h"
#include "record/files/open_by_name.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

// A temporary file that becomes a record when kept. It is closed and removed when the save
// fails, also when a fatal error unwinds through it.
class PendingRecordFile {
 public:
  explicit PendingRecordFile(TemporaryFile file) : file_(std::move(file)) {}
  PendingRecordFile(const PendingRecordFile&) = delete;
  PendingRecordFile& operator=(const PendingRecordFile&) = delete;
  ~PendingRecordFile() {
    if (file_.fd >= 0) (void)os::close_file(file_.fd);
    if (!kept_) (void)os::remove_file(file_.path);
  }
  int fd() const { return file_.fd; }
  os::Result close() {
    const os::Result closed = os::close_file(file_.fd);
    file_.fd = -1;
    return closed;
  }
  os::Result keep_as(const std::string& path) {
    const os::Result renamed = os::rename_file(file_.path, path);
    kept_ = renamed.ok();
    return renamed;
  }

 private:
  TemporaryFile file_;
  bool kept_ = false;
};

}  // namespace

std::optional<std::int64_t> write_saved_ids(SELLIST& list, bool active, const std::string& directory,
                                            const std::string& path) {
  const std::string parent = path.substr(0, path.rfind('/'));
  os::FileInfo place;
  bool made_record = false;
  if (!os::path_info(parent, place).ok() && path.size() > directory.size() + 1) {
    // A record id with slashes names directories under the file; they are made on the way.
    made_record = mkpath(directory, STR(path).substr(directory.size() + 1)) == 0;
    (void)os::path_info(parent, place);
  }
  os::FileInfo existing;
  const int mode = (os::path_info(path, existing).ok() && !made_record ? existing.mode : place.mode) & 0666;
  std::optional<TemporaryFile> made = create_temporary(parent + "/.DBXXXXXXX");
  if (!made) {
    mwarning(msg::list_spill_not_created, errno, path);
    if (made_record) (void)os::remove_file(path);
    return std::nullopt;
  }
  PendingRecordFile temporary(std::move(*made));
  std::int64_t count = 0;
  const bool saved = !active || sel_save(list, temporary.fd(), count) == 0;
  int error = saved ? 0 : EIO;
  const auto step = [&error](const os::Result& done) {
    if (error == 0 && !done.ok()) error = done.error;
  };
  if (saved) step(os::set_file_mode(temporary.fd(), mode));
  step(temporary.close());
  if (error == 0) step(temporary.keep_as(path));
  if (error != 0) {
    if (made_record) (void)os::remove_file(path);
    if (saved)
      mwarning(msg::list_spill_not_created, error, path);
    else
      mwarning(msg::file_reopen_failed, error, path, os::error_text(error));
    return std::nullopt;
  }
  return count;
}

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
  int status = 0;
  const OwnedFile other = OwnedFile::open(*directory + "/VOC", status, 0);
  if (!other) {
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
  int status = 0;
  OwnedFile file = OwnedFile::open(path, status, 0);
  if (!file) return ListFileCheck::not_opened;
  std::string opened = file->path();
  file.close();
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
