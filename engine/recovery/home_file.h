#pragma once
// A file of the installation's home, opened by its path: the log configuration, the status
// records of the logs, the devices. It is closed, and the update locks it took released, when
// it goes.

#include <optional>
#include <string>
#include <vector>

#include "file/open/open.h"

namespace kestrune {

/// The path of `name` in the home of the attached installation.
std::string home_file(const char* name);

/// Field `n` (1-based), growing the record when it is shorter.
std::string& field(std::vector<std::string>& fields, std::size_t n);

class HomeFile {
 public:
  explicit HomeFile(const char* name);
  ~HomeFile();
  HomeFile(const HomeFile&) = delete;
  HomeFile& operator=(const HomeFile&) = delete;

  bool open() const { return file_.is_open(); }
  const std::string& path() const { return path_; }
  /// The record's fields, or nothing when it is not there.
  std::optional<std::vector<std::string>> read(const std::string& key);
  /// The same under an update lock; `wait` false refuses (`refused` set) a record another
  /// process holds.
  std::optional<std::vector<std::string>> read_for_update(const std::string& key, bool wait = true,
                                                          bool* refused = nullptr);
  /// Writes the record and flushes the file to disk.
  bool write(const std::string& key, const std::vector<std::string>& fields);
  /// Releases the update lock this file took on `key`.
  void release(const std::string& key);

 private:
  std::string path_;
  OwnedFile file_;
  std::vector<std::string> locked_;
};

}  // namespace kestrune
