#include "fileorg/directory/scan.h"

#include <memory>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/open/organisation_scan.h"
#include "file/open/records.h"
#include "file/remote/layer_files.h"
#include "file/remote/net_file.h"
#include "fileorg/directory/names.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/directory.h"

namespace kestrune {

bool DirectoryScan::start(const std::string& path, int type) {
  end();
  root_ = path;
  type_ = type;
  error_ = 0;
  return descend("");
}

bool DirectoryScan::descend(const std::string& relative) {
  Level level;
  level.relative = relative;
  const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  if (const os::Result listed = os::list_directory(path, level.names); !listed.ok()) {
    if (relative.empty()) error_ = listed.error;
    return false;
  }
  pending_.push_back(std::move(level));
  return true;
}

std::optional<std::string> DirectoryScan::next() {
  while (!pending_.empty()) {
    Level& level = pending_.back();
    if (level.next == level.names.size()) {
      pending_.pop_back();
      continue;
    }
    const std::string name = level.names[level.next++];
    if (name.front() == '.') continue;
    const std::string relative = level.relative.empty() ? name : level.relative + "/" + name;
    os::FileInfo info;
    const std::string path = root_ + "/" + relative;
    if (!os::path_info(path, info).ok() || !info.is_directory) return unix_to_ze(relative, true);
    if (type_ != 1) return iftoef(relative);
    if (os::path_info(path + "/.Type1", info).ok()) return unix_to_ze(relative, true);
    // The names of a plain sub-directory are records whose ids join its name with theirs.
    (void)descend(relative);
  }
  return std::nullopt;
}

void DirectoryScan::end() {
  pending_.clear();
  root_.clear();
}

namespace {
DirectoryScan& process_scan() {
  static DirectoryScan scan;
  return scan;
}
}  // namespace

std::optional<std::string> DBscandir(const std::string& path, int type, bool* failed) {
  if (failed) *failed = false;
  if (net_remote_name(path)) {
    // A directory of another host is walked there, name by name, until the walk ends.
    DBscandir_end();
    if (net_refused(path)) {
      if (failed) *failed = true;
      return std::nullopt;
    }
    return netDBscandir(&path, type);
  }
  if (net_scandir_active()) (void)netDBscandir(nullptr, 0, true);
  const bool started = process_scan().start(path, type);
  if (failed) *failed = !started;
  if (!started) return std::nullopt;
  return process_scan().next();
}

std::optional<std::string> DBscandir_next() {
  if (net_scandir_active()) return netDBscandir(nullptr, 0);
  return process_scan().next();
}

void DBscandir_end() {
  if (net_scandir_active()) (void)netDBscandir(nullptr, 0, true);
  process_scan().end();
}

namespace {

/// The record layer's cursor over a directory file: each id, and unless only keys are wanted its
/// record; an id whose record cannot be read (gone meanwhile) is passed over.
class DirectoryRecordScan final : public OrganisationScan {
 public:
  explicit DirectoryRecordScan(FDESC& file) : file_(file) {}

  int next(int mode, std::string& key, std::string& record, int, bool keys_only) override {
    constexpr int key_given = 0, end = -1, positioned = -2, empty = -3, unlisted = -9;
    if (mode == -2) return positioned;
    if (mode == -6) return key_given;
    const bool starting = mode == 1;
    // A directory that cannot be listed is no empty file: the caller is told so.
    if (starting && !walk_.start(file_.path(), file_.type)) {
      warning(msg::directory_not_listed, file_.path(), os::error_text(walk_.error()));
      return unlisted;
    }
    for (;;) {
      std::optional<std::string> id = walk_.next();
      if (!id) return starting ? empty : end;
      key = internal_id(*id);
      record.clear();
      if (keys_only) return key_given;
      int status = 0;
      record = DBread(file_, key, status);
      if (!(status & 1)) return key_given;
    }
  }

 private:
  static std::string internal_id(const std::string& id) {
    if (!NLSon || !NLSos_ipmap) return id;
    int status = map_ok;
    return NLSSTRmap(id, NLSos_ipmap, &status, map_mode::every_byte);
  }

  FDESC& file_;
  DirectoryScan walk_;
};

std::unique_ptr<OrganisationScan> make_directory_scan(FDESC& file) {
  return std::make_unique<DirectoryRecordScan>(file);
}

[[maybe_unused]] const bool registered = [] {
  register_organisation_scan(1, make_directory_scan);
  register_organisation_scan(19, make_directory_scan);
  return true;
}();

}  // namespace

}  // namespace kestrune
