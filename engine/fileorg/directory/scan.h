#pragma once
// Walking the records of a directory file: the names of its directory, in byte order, as record
// ids. Names beginning with a dot (the markers ".Type1" and ".zenlsmap", records being written)
// are not records. A sub-directory of a type 19 file is a record; one of a type 1 file is a record
// only when it is a type 1 file itself, else its names are records of the file.

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

/// One walk. The state of a walk is its own, so walks nest.
class DirectoryScan {
 public:
  /// Starts at the directory `path` of a file of `type`: false when it cannot be listed
  /// (`error` then tells why).
  [[nodiscard]] bool start(const std::string& path, int type);
  /// The system error of the start that failed, 0 after one that did not.
  int error() const { return error_; }
  /// The next record id, or nothing at the end.
  std::optional<std::string> next();
  /// Forgets the walk.
  void end();

 private:
  struct Level {
    std::string relative;  // the directory under the file's, "" for the file's own
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  bool descend(const std::string& relative);

  std::string root_;
  int type_ = 0;
  int error_ = 0;
  std::vector<Level> pending_;
};

/// The walk of the process, for callers that keep one at a time: starts a walk and gives its first
/// id, or nothing when the directory is empty or cannot be listed (`failed` then tells which).
std::optional<std::string> DBscandir(const std::string& path, int type, bool* failed = nullptr);
/// The next id of that walk, or nothing at its end.
std::optional<std::string> DBscandir_next();
/// Ends that walk.
void DBscandir_end();

}  // namespace kestrune
