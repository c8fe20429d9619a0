#pragma once
// The map in which a file's record keys and data are stored outside the engine. A directory file
// records it in the text file ".zenlsmap" of its directory (the map name, a newline, the map's
// checksum); other files in a field of their header, which the file layer writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "nls/map.h"

namespace kestrune {

/// What setting a file's map needs of the file: the file layer opens a file as one of these.
class FileMapTarget {
 public:
  enum class Kind { directory, distributed, other };
  virtual ~FileMapTarget() = default;
  virtual Kind kind() const = 0;
  virtual bool remote() const = 0;
  /// Whether the file has a map set now.
  virtual bool has_map() const = 0;
  /// The directory of a directory file.
  virtual std::string directory() const = 0;
  /// Waits while updates of the file are suspended.
  virtual void wait_while_suspended() {}
  /// Writes the header's map field (checksum, then the name in 32 bytes); 0 or -1 after a warning.
  virtual int write_header_map(std::int32_t checksum, STR name) = 0;
};

/// A directory file, reached by its directory's path.
class DirectoryMapTarget final : public FileMapTarget {
 public:
  explicit DirectoryMapTarget(std::string directory) : directory_(std::move(directory)) {}
  Kind kind() const override { return Kind::directory; }
  bool remote() const override { return false; }
  bool has_map() const override;
  std::string directory() const override { return directory_; }
  int write_header_map(std::int32_t, STR) override { return -1; }

 private:
  std::string directory_;
};

/// Opens a file by its path for `NLSfilemap`; set by the file layer. Without one, no file can be
/// opened and `NLSfilemap` fails.
using FileMapOpener = std::unique_ptr<FileMapTarget> (*)(STR path);
void set_file_map_opener(FileMapOpener opener);

/// Sets the map of the file at `path`: a map name, NONE (no map, recorded) or DEFAULT (the setting
/// removed). A suffix from "(" on is dropped, and `name` is cut back to it. 0 or -1.
int NLSfilemap(STR path, std::string& name);
/// The same for a file already opened.
int set_file_map(FileMapTarget& file, std::string& name);

/// What a directory's map setting comes to.
struct DirectoryMap {
  int status = 0;                   // 0, or -1 when the map is missing and NLSopenelse is set
  std::optional<std::string> name;  // only when it came from the directory's map file
  MapPair maps;
  std::int32_t recorded_checksum = 0;
  /// The input map to read with: null when the recorded checksum differs from the map's.
  const nls_map* input = nullptr;
};
DirectoryMap NLSgetdirmap(const std::string& directory);

}  // namespace kestrune
