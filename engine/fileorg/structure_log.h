#pragma once
// Every structural change of a file (a split or merge of a dynamic file, and whatever else writes
// several blocks as one change) takes one path: log, write, stamp. Before its first write the
// change hands its warm-start record to the structure log, when the log covers the file; then it
// writes its blocks, new blocks before those that point to them, putting back what it wrote when
// a write fails; after its last write the log commits the file and stamps it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "file/descriptor.h"

namespace kestrune {

/// The log of structural changes.
class StructureLog {
 public:
  virtual ~StructureLog() = default;
  /// Whether the log covers structural changes of `file`: only then is a warm-start record made.
  virtual bool covers(const FDESC& file) = 0;
  /// Logs a warm-start record and waits until it is safe on disk: 0, or non-zero when refused.
  virtual int log(FDESC& file, std::span<const std::byte> record) = 0;
  /// After the change's last write: commits the file and writes its warm-start stamp.
  virtual void stamp(FDESC& file) = 0;
};

/// The log while no transaction log is kept: it covers no file, so changes make no warm-start
/// record, log nothing and stamp nothing.
class UnloggedChanges final : public StructureLog {
 public:
  bool covers(const FDESC&) override { return false; }
  int log(FDESC&, std::span<const std::byte>) override { return 0; }
  void stamp(FDESC&) override {}
};

/// The log in force (null: `UnloggedChanges` again).
StructureLog& structure_log();
void set_structure_log(StructureLog* log);

/// The blocks one structural change writes, in the order they are to be written.
class BlockWrites {
 public:
  /// Adds the block at `address` with its new bytes, and the bytes it holds now (none for a
  /// block that nothing refers to yet, which a failed change need not put back).
  void add(std::int64_t address, bool in_over, std::vector<std::byte> bytes,
           std::optional<std::vector<std::byte>> original);
  /// Adds a header field to rewrite, with its value now.
  void add_field(bool in_over, int field, std::int64_t value, std::int64_t original);
  bool empty() const { return writes_.empty(); }

  /// Writes everything in order. When a write fails, what was written is put back, as far as
  /// writes still succeed, and the result is false.
  [[nodiscard]] bool write(FDESC& file);

 private:
  struct Write {
    std::int64_t address;
    bool in_over;
    int field;  // 0: a block
    std::vector<std::byte> bytes;
    std::optional<std::vector<std::byte>> original;
    std::int64_t value = 0, original_value = 0;
  };
  bool put(FDESC& file, const Write& w, bool back);
  std::vector<Write> writes_;
};

}  // namespace kestrune
