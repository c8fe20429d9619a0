#pragma once
// Every change of a file's structure that writes more than one block (a B-tree split, a page
// freed, a dynamic-file split or merge) goes the same way: build a warm-start record of what is
// about to change, log it, write the blocks (new ones before those that point to them), then
// commit the file and write its warm-start stamp. `StructuralChange` is that path; the
// transaction log plugs itself in through `StructuralLog`.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// The crash point: a structural change that reaches the numbered point stops there as if its
/// process had died. 0 for none.
extern int DBtest;
/// Set when a change stopped at its crash point, so that nothing puts its pages back.
extern bool t25_crash_stop;

/// A warm-start record: a code at byte 0, then 64-bit values and page images at byte offsets.
class WarmRecord {
 public:
  explicit WarmRecord(std::size_t size, int code) : bytes_(size) { set32(0, code); }
  void set32(std::size_t at, std::int32_t value);
  void set64(std::size_t at, std::int64_t value);
  void put(std::size_t at, std::span<const std::byte> image);
  std::span<const std::byte> bytes() const { return bytes_; }
  int code() const;

 private:
  std::vector<std::byte> bytes_;
};

/// What became of a warm-start record handed to the log.
enum class LogOutcome {
  written,  // on disk: the change goes on
  refused,  // not in the log: the change is refused and there is nothing to stamp
  // Put in the log, but its daemon ended before the record was known to be on disk: the change
  // is refused, and the record may still be read by the next start.
  unknown,
};

/// Where structural changes are logged and their files stamped.
class StructuralLog {
 public:
  virtual ~StructuralLog() = default;
  /// Whether changes of `file` are logged.
  virtual bool covers(const FDESC& file) = 0;
  /// Logs the record (a log record of type 13) and waits for it to be written. Anything but
  /// `written` refuses the change, before anything is written.
  virtual LogOutcome log(FDESC& file, const WarmRecord& record, STR key) = 0;
  /// After the last write: commits the file and writes its warm-start stamp. False when the
  /// file could not be committed or the stamp not written.
  [[nodiscard]] virtual bool stamp(FDESC& file) = 0;
};

/// Plugs in the transaction log's side; null: no file is logged (`UnloggedChanges`).
void set_structural_log(StructuralLog* log);
StructuralLog& structural_log();

/// What a change stopped at its crash point does with its record when the log does not cover
/// the file: the warm start's repair call, with the file's stamp as the record's position.
using CrashStopRepair = void (*)(FDESC& file, STR key, std::span<const std::byte> record);
/// Plugs in that call; null: a stop does nothing more.
void set_crash_stop_repair(CrashStopRepair repair);

/// One structural change of one file. Changes of one file can nest (a leaf split that splits its
/// parent, a freed leaf that packs its parent): only the outermost one writes the stamp, once
/// every inner change is done, so that a crash between an inner change's end and the outer
/// one's leaves both records later than the stamp for the warm start. A change that ends
/// without finishing (it failed and put its writes back, or wrote nothing) is stamped too, so
/// that a warm start never rolls the file back to a record older than later writes; so is one
/// refused because its record's fate in the log is unknown. One stopped at a crash point, or
/// left by a fatal error, is not.
class StructuralChange {
 public:
  explicit StructuralChange(FDESC& file);
  ~StructuralChange();
  StructuralChange(const StructuralChange&) = delete;
  StructuralChange& operator=(const StructuralChange&) = delete;
  /// True when the change must carry a warm-start record: the file is logged, or a crash point
  /// is set.
  bool wants_record() const;
  /// Logs `record` when the file is logged; false refuses the change before any write.
  [[nodiscard]] bool begin(const WarmRecord& record, STR key);
  /// True (and the crash point cleared) when the change must stop at point `n`.
  [[nodiscard]] bool crash_point(int n);
  /// After the last write of a change that carried a record. A file that cannot be committed or
  /// stamped is fatal (12345): the change is not known to be on disk.
  void finish();

 private:
  /// The change of the same file that this one runs inside, if any.
  StructuralChange* outer() const;
  /// Stamps the file, or leaves the stamp to the outer change: false when the stamp failed.
  bool end();

  FDESC& file_;
  bool recorded_ = false;
  bool ended_ = false;
  // The record of a change the log does not cover, kept while a crash point is set for the
  // stop's repair call.
  std::vector<std::byte> unlogged_;
  std::string unlogged_key_;
};

}  // namespace kestrune
