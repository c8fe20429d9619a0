#pragma once
// The data files that the register of logged files (ZE.TRANS in the home) names by logging
// number, opened as they are first asked for and closed with the register. The checkpoint and
// the roll-forward both reach the files of log records through it: the roll-forward through the
// file layer, to change them, the checkpoint only to their stored bytes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/open/open.h"

namespace kestrune {

class RegisteredFiles {
 public:
  /// Why `get` has no file.
  enum class Missing {
    none,
    no_register,  // the register cannot be opened
    unknown,      // the register does not name the number, or names no path
    gone,         // the path it names no longer exists
    unopened,     // the file is there but cannot be opened
  };

  /// How the files are opened: as files, to read and change their records; or for their stored
  /// bytes alone (`DBopen_stored`), to sync them and read their stamps. The log daemon takes its
  /// checkpoints so: a writer that waits for the daemon may hold a file's latches meanwhile.
  enum class Reach { records, stored_bytes };

  explicit RegisteredFiles(const std::string& home, Reach reach = Reach::records);

  bool register_open() const { return register_.is_open(); }
  const std::string& register_path() const { return register_path_; }

  /// The open file of logging number `number`, or null with the reason in `missing`; the answer
  /// for a number is kept, so a file is looked up once.
  FDESC* get(std::int32_t number, Missing& missing);
  /// Every logging number the register names, in order.
  std::vector<std::int32_t> numbers();
  /// The path the register gives for a number that `get` has looked up.
  const std::string& path_of(std::int32_t number) { return found_[number].path; }

 private:
  struct Found {
    OwnedFile file;                 // opened as a file
    std::unique_ptr<FDESC> stored;  // opened for its stored bytes
    Missing missing = Missing::none;
    std::string path;
  };
  Reach reach_;
  std::string register_path_;
  OwnedFile register_;
  std::map<std::int32_t, Found> found_;  // closed before the register
};

/// Syncs a data file, its overflow part first: true when both reached the disk.
bool sync_data_file(FDESC& file);

}  // namespace kestrune
