#pragma once
// Sort run files: records of a 32-bit length in native byte order followed by that many bytes,
// in sorted order, with no header and no trailer. They live in the temporary directory, are
// created exclusively with mode 0600, and are removed when merged or when their sort ends.

#include <cstdint>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// Removes a run file; a failed removal is tried once more.
void remove_run_file(const std::string& path);

/// Writes one new run file. A file not finished is removed when the writer goes.
class RunWriter {
 public:
  /// Creates the file under a new name from `dbsortname`; fatal 10008 when none can be made.
  RunWriter();
  ~RunWriter();
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  const std::string& path() const { return path_; }
  /// Appends one record; fatal 39415 when the file cannot be written (the file is removed).
  void write(STR item);
  /// Writes what is buffered and closes the file, which now belongs to the caller.
  void finish();

 private:
  void flush();
  [[noreturn]] void fail(int error);

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
};

/// Reads a run file back, record by record.
class RunReader {
 public:
  /// Opens the file, trying again a few times when the call was interrupted or the process is
  /// out of handles; fatal 10008 when it cannot be opened.
  explicit RunReader(std::string path);
  ~RunReader();
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  /// The next record into `item`; false at the end of the file. A record cut short, or a
  /// failed read, is fatal 39416.
  bool next(std::string& item);
  /// Closes the file and removes it.
  void close_and_remove();

 private:
  bool fill(std::size_t wanted);
  [[noreturn]] void fail(int error);

  std::string path_;
  int fd_ = -1;
  std::int64_t offset_ = 0;  // of the file, just past the buffer
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kestrune
