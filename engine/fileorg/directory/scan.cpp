#include "fileorg/directory/scan.h"

#include "fileorg/directory/names.h"
#include "os/directory.h"
#include "os/file.h"

namespace kestrune {

bool DirectoryScan::start(const std::string& path, int type) {
  end();
  root_ = path;
  type_ = type;
  return descend("");
}

bool DirectoryScan::descend(const std::string& relative) {
  Level level;
  level.relative = relative;
  const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  if (!os::list_directory(path, level.names).ok()) return false;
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
  const bool started = process_scan().start(path, type);
  if (failed) *failed = !started;
  if (!started) return std::nullopt;
  return process_scan().next();
}

std::optional<std::string> DBscandir_next() { return process_scan().next(); }

void DBscandir_end() { process_scan().end(); }

}  // namespace kestrune
